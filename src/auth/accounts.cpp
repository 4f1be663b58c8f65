// Accounts module: sources land here.
