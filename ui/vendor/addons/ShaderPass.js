// three.js add-on ShaderPass placeholder: replaced by the vendored release.
export {};
