// Crash analysis: sources land here.
