// A library that loads but has no entry point: a rebuild gone wrong.
int reloadNoFactory(void) { return 0; }
