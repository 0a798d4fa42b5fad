// The translation unit that tests/support/precompiled.h is compiled with.
