// The decoder: see bink.h.
