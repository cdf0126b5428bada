// Placeholder until the script binding lands.
extern "C" int register_in_engine(void*) { return 0; }
