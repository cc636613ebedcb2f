// A test program that CTest runs in parts (QM_TEST_PART=i of QM_TEST_PARTS=n,
// counted from 1) keeps only its part's tests, chosen by what each test took
// in a measured run (the table named in QM_TEST_TIMES) so that the parts take
// about as long as each other. GoogleTest's own shards deal the tests out in
// turn whatever they cost, which left one part of an area five times as long
// as another; the whole test phase then waited for that one part.
#pragma once

namespace app_test {

// Narrows GoogleTest's filter to this part's tests. Call after
// InitGoogleTest (which registers the tables of tests) and before
// RUN_ALL_TESTS. Without QM_TEST_PARTS, or when a filter was given by hand,
// every test (or the filter's) runs.
void keepOnlyThisPartsTests();

// Prints how long each suite's SetUpTestSuite took ("[ SET-UP   ] Suite
// (N ms)"), which GoogleTest's own times leave out, for the table's
// measurement (scripts/measure-test-times).
void reportSuiteSetUpTimes();

}  // namespace app_test
