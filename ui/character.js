// Character editor and its 3D preview (a script module).
export {};
