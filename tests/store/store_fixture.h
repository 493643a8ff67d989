#pragma once

// A database of its own per test on the program's one server, migrated to
// this txisp's schema, and a rolling settings file to seed sequences from.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/unit_store.h"
#include "store/pg_connection.h"
#include "store/pg_unit_store.h"
#include "store/schema.h"
#include "support/pg_server.h"
#include "support/temp_dir.h"

namespace txisp::testing {

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override;

    // "[Rolling Code]" with these values, in the test's folder.
    std::filesystem::path WriteSettings(const std::string& name, const std::string& count,
                                        const std::string& step, int word_length = 1);
    engine::SerialSequence Sequence(const std::filesystem::path& settings,
                                    const std::string& product = "widget") const;

    store::PgStoreOptions Options(const std::string& station = "line1") const;
    std::unique_ptr<store::PgUnitStore> OpenStore(const std::string& station = "line1") const;
    // A superuser's connection to the test's database.
    std::unique_ptr<store::PgConnection> Connect() const;
    std::string Uri(std::string_view user = kPgSuperuser) const;
    // The first column of the first row; fails the test on an error.
    std::string Scalar(const std::string& sql) const;

    PgServer* server_ = nullptr;
    std::string database_;
    TempDir dir_;
};

}  // namespace txisp::testing
