#pragma once
// The one TestWorld of a test program: started on first use, stopped when the program ends.

#include "TestWorld.h"

TestWorld& SharedWorld();
