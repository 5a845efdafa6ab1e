// orx_view_process.h - the priority levels of $VIEW("PROC",14).
//
// Six levels stand for the scheduling classes of the process; on Linux each
// is a nice value:
//
//   level  class          nice
//   -2     idle            19
//   -1     below normal    10
//    0     normal           0
//    1     above normal    -5
//    2     high           -10
//    3     real time      -20
//
// Setting a level outside -2..3 sets the normal class. Reading maps any nice
// value to the level whose nice value is nearest, a tie going to the level
// nearer normal, so a nice value set by other means reads as the closest
// class.
#pragma once

#include <cstdint>

namespace orx {

// The level of a nice value.
int32_t ProcessPriorityLevel(int nice);
// The nice value a level sets (normal for a level outside -2..3).
int NiceOfPriorityLevel(int32_t level);

}  // namespace orx
