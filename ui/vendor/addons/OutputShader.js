// three.js add-on OutputShader placeholder: replaced by the vendored release.
export {};
