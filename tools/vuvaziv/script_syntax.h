// The line format of `vuvaziv script`: parsing lines into statements and
// printing script values as typed literals.
//
//   CONTEXT FUNCTION ARG...            call; prints the result
//   let NAME = CONTEXT FUNCTION ARG... call; prints the result and keeps it as $NAME
//   let NAME = ARG                     keeps a value as $NAME; prints nothing
//   print ARG...                       prints each value, one a line
//   tick SECONDS                       advances the host's clock, pumps the main queue
//   sleep SECONDS                      runs the main loop for that long on the wall clock
//                                      (the host's clock moves with it; downloads are real)
//   events                             "events N", then the N events delivered since
//                                      the last `events`: CONTEXT "CODE" "LEVEL"
//   presented                          "presented N", then the N screens presented since the
//                                      last `presented`: alert "TITLE" "MESSAGE" "ACTION"...
//   tap "TITLE"                        presses the top screen's button titled TITLE
//   dismiss                            cancels the top screen (as Escape does)
//   press menu                         the remote's menu button (may leave the game)
//   progress                           "progress N", then the N chapter requests made so far:
//                                      "TAG..." FRACTION loading|done|released
//   # comment                          (also after a statement); blank lines are skipped
//
// CONTEXT is `object` or `static`. ARG is a typed literal: "text" (escapes
// \" \\ \n \t \r \xHH), 12 (int), 1.5 / -2e-3 / NaN / Infinity (Number;
// a whole literal outside the int range is a Number too), true, false, null,
// bytes:N (a new ByteArray of N zero bytes), bitmap:WxH (a new BitmapData,
// transparent black), $NAME.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/value.h"

namespace vz::script {

struct Literal {
  enum class Type { Null, String, Number, Boolean, Bytes, Bitmap, Variable };
  Type type = Type::Null;
  std::string text;  // String: the text; Variable: the name
  double number = 0;
  bool flag = false;
  size_t size = 0;  // Bytes: the length
  uint32_t width = 0, height = 0;
};

struct Statement {
  enum class Type { Blank, Call, Keep, Print, Tick, Sleep, Events, Presented, Tap, Dismiss, Press, Progress };
  Type type = Type::Blank;
  std::string let;  // Call: the variable to keep the result in ("" for none); Keep: the variable
  std::string context;
  std::string function;  // Call: the function; Tap: the title; Press: the button
  std::vector<Literal> args;  // Call: the arguments; Keep: one value; Print: the values
  double seconds = 0;         // Tick, Sleep
};

// One line (without its newline; a UTF-8 byte-order mark at its start is
// skipped). nullopt and a message in `error` when malformed.
std::optional<Statement> parseLine(std::string_view line, std::string* error);

// Parses one literal token (as written on a line).
std::optional<Literal> parseLiteral(std::string_view token, std::string* error);

// A new value for a literal. A Variable is not handled here (nullptr).
host::ValuePtr makeValue(const Literal& literal);

// A value as a typed literal: null, true, 3, 0.5, "fr-FR", {height:4,width:8},
// bytes:10#1a2b3c4d, bitmap:8x4#0badf00d (size and FNV-1a hash of the bytes,
// pixel words little-endian, row padding left out).
std::string formatValue(const host::Value& value);
std::string formatNumber(double number);
std::string quote(std::string_view text);

}  // namespace vz::script
