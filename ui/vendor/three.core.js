// three.js placeholder: replaced by the vendored release.
export {};
