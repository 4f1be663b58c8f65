// three.js add-on RenderPass placeholder: replaced by the vendored release.
export {};
