#pragma once
// Rows of the tables `subscriptions`, `variables` and `extensions` in both
// directions: value tuples of SQL literals for the model save, and loaders
// that read either the current version of every record or exactly the
// versions a model lacks.
#include <string>
#include <string_view>

#include "db/QuillmateDBConnection.h"
#include "model/QuillmateRecords.h"
#include "support/QuillmateError.h"

namespace quillmate {

// A failed load gives an empty list (the try_ forms tell it apart).
QuillmateVector<QuillmateSetSubscription> load_subscriptions_from_database(
    const db_handle& db, const QuillmateModel& model, QuillmateVector<QuillmateMetaData> metadata);
QuillmateVector<QuillmateVariable> load_variables_from_database(
    const db_handle& db, const QuillmateModel& model, QuillmateVector<QuillmateMetaData> metadata);
QuillmateVector<QuillmateDataExtension> load_extensions_from_database(
    const db_handle& db, const QuillmateModel& model, QuillmateVector<QuillmateMetaData> metadata);

namespace internal {

std::string make_insert_sql_statement(const QuillmateSetSubscription& subscription);
std::string make_insert_sql_statement(const QuillmateVariable& variable);
std::string make_insert_sql_statement(const QuillmateDataExtension& extension);

extern const std::string_view subscriptions_insert_head;
extern const std::string_view variables_insert_head;
extern const std::string_view extensions_insert_head;

QuillmateResult<QuillmateVector<QuillmateSetSubscription>> try_load_subscriptions_from_database(
    const db_handle& db, const QuillmateModel& model, string_pool& pool,
    QuillmateVector<QuillmateMetaData> metadata);
QuillmateResult<QuillmateVector<QuillmateVariable>> try_load_variables_from_database(
    const db_handle& db, const QuillmateModel& model, string_pool& pool,
    QuillmateVector<QuillmateMetaData> metadata);
QuillmateResult<QuillmateVector<QuillmateDataExtension>> try_load_extensions_from_database(
    const db_handle& db, const QuillmateModel& model, string_pool& pool,
    QuillmateVector<QuillmateMetaData> metadata);

}  // namespace internal

}  // namespace quillmate
