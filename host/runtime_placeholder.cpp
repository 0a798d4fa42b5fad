// The host runtime: see fre.h.
