#pragma once
// Every concrete node class of the template language, for callers that need
// them all (the parser, the tests). Each derives directly from
// QuillmateLangNode, takes its fields in declaration order and owns its
// children; nodes never change after construction, and every string a node
// keeps is its own copy. A child that every node of its kind has (an
// argument, a bundle's content, the default of an option or a list) is never
// absent: a null child is replaced by an empty literal.
#include "lang/QuillmateLangNode.h"
#include "lang/QuillmateLangNodeApplication.h"
#include "lang/QuillmateLangNodeCalculation.h"
#include "lang/QuillmateLangNodeDateTime.h"
#include "lang/QuillmateLangNodeInputFields.h"
#include "lang/QuillmateLangNodeLiteral.h"
#include "lang/QuillmateLangNodeNested.h"
#include "lang/QuillmateLangNodeTextFunctions.h"
#include "lang/QuillmateLangNodeVariables.h"
