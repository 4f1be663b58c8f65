// three.js add-on LuminosityHighPassShader placeholder: replaced by the vendored release.
export {};
