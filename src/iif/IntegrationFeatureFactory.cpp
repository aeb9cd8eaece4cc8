// Filled in by the IIF module.
