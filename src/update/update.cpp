// Self-update: sources land here.
