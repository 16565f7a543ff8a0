// The test programs' precompiled header: the libraries' one and GoogleTest, which nearly every test includes.
#pragma once

#include <gtest/gtest.h>

#include "precompiled.hpp"
