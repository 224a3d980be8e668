// The program's own header, of the same relative name as one of the
// library's: the library's headers must still find their own.
#pragma once
namespace consumer {
inline const char* stop_text() { return "consumer ok"; }
}  // namespace consumer
