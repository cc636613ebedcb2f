// Precompiled for the application's test programs: the application's common
// headers and GoogleTest.
#pragma once

#include "AppHeaders.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
