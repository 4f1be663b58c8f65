// three.js add-on RoomEnvironment placeholder: replaced by the vendored release.
export {};
