// three.js add-on OutputPass placeholder: replaced by the vendored release.
export {};
