// Character editor and 3D preview: arrive together with the full page.
export {};
