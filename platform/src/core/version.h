// The program's version: the release, and for a build that is none the commit it was built from.
#pragma once

namespace skv {

const char* ProgramVersion();

}  // namespace skv
