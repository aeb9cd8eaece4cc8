// Filled in by the filter bank module.
