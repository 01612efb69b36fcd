// The driver's identity, as the device status reports it.
int velmard_version() { return 1; }
