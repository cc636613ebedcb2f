#pragma once
// The core's JSON codec for models: parsing with the common options,
// property checks, verification of model documents, reading them into a
// QuillmateModel, and writing models and records back.
#include "json/QuillmateJSONPropertyChecks.h"
#include "json/QuillmateJSONReadModel.h"
#include "json/QuillmateJSONReadRecords.h"
#include "json/QuillmateJSONStringLists.h"
#include "json/QuillmateJSONVerify.h"
#include "json/QuillmateJSONWriteModel.h"
#include "json/QuillmateJSONWriteRecords.h"
#include "support/JsonParse.h"
