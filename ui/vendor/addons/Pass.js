// three.js add-on Pass placeholder: replaced by the vendored release.
export {};
