// Game runtime: sources land here.
