// three.js add-on CopyShader placeholder: replaced by the vendored release.
export {};
