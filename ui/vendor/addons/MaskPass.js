// three.js add-on MaskPass placeholder: replaced by the vendored release.
export {};
