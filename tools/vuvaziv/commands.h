// The subcommands of `vuvaziv`. Each gets the arguments after its own name
// and returns the process's exit status.
#pragma once

namespace vz::cli {

int functions(int argc, char** argv);  // list the extension's function tables
int script(int argc, char** argv);     // run script calls against the extension
int probe(int argc, char** argv);      // header, tracks and derived values of a Bink file
int decode(int argc, char** argv);     // decode a Bink file to planar 4:2:0 (and WAV)
int play(int argc, char** argv);       // run the extension as the game does
int pack(int argc, char** argv);       // write a chapter pack for a web server

}  // namespace vz::cli
