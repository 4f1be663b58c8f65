// three.js add-on EffectComposer placeholder: replaced by the vendored release.
export {};
