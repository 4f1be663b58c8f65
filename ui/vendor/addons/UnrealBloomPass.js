// three.js add-on UnrealBloomPass placeholder: replaced by the vendored release.
export {};
