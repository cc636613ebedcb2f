// Precompiled for the core's test programs: the core's common headers and
// GoogleTest.
#pragma once

#include "CoreHeaders.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
