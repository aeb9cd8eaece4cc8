// Filled in by the audio module.
