// Production records in the database: the fields of production.jsonl, the
// reservation closed with the device's result, and nothing lost while the
// server is away.

#include <gtest/gtest.h>

#include <algorithm>

#include "store/record_rows.h"
#include "store_fixture.h"

namespace txisp::testing {
namespace {

engine::ProductionRecord FullRecord(const std::string& rolling_value, bool success) {
    engine::ProductionRecord record;
    record.Time = std::chrono::system_clock::time_point(std::chrono::milliseconds(1735812672345));
    record.Host = "pc-7";
    record.Station = "line1";
    record.ToolVersion = "0.1.0";
    record.DeviceNumber = 2;
    record.DevicePath = "/dev/hidraw3";
    record.Port = "usb-0000:00:14.0-2";
    record.Location = "usb-0000:00:14.0-2/input0 SN42";
    record.UsbSerial = "SN42";
    record.Chip = "TX5K3317";
    record.Family = 3;
    record.FirmwareFile = "/srv/txisp/fw.TX5";
    record.FirmwareSha256 = std::string(64, 'a');
    record.DeviceVersion = isp::VersionBytes{0, 1, 0, 0};
    record.ImageChecksum = 0x1A2B;
    record.RollingValue = rolling_value;
    record.Success = success;
    if (!success) record.Failure = engine::DeviceFailure{"Program Failed!!", {}, 12, 5};
    record.DurationMs = 4321;
    record.TraceLog = "/var/lib/txisp/logs/run.log";
    return record;
}

class RecordTest : public StoreTest {
protected:
    std::vector<nlohmann::ordered_json> Records(bool with_simulated = true) {
        auto read = store::ReadRecords(*Connect(), with_simulated);
        if (auto* error = std::get_if<store::PgError>(&read)) {
            ADD_FAILURE() << error->Message;
            return {};
        }
        return std::get<0>(read);
    }
};

TEST_F(RecordTest, ARowSaysWhatTheFileLineSaysAndClosesItsReservation) {
    std::unique_ptr<store::PgUnitStore> store = OpenStore();
    ASSERT_TRUE(store);
    const auto sequence = Sequence(WriteSettings("fw.INI", "0010", "0001"));
    for (const bool success : {true, false}) {
        SCOPED_TRACE(success ? "success" : "failure");
        const engine::ReserveResult reserved = store->Reserve(sequence);
        const auto& reservation = std::get<engine::SerialReservation>(reserved);
        const engine::ProductionRecord record = FullRecord(reservation.Text, success);
        ASSERT_TRUE(store->Record(record, reservation));
        const nlohmann::ordered_json line =
            nlohmann::ordered_json::parse(engine::ProductionRecordLine(record));
        const nlohmann::ordered_json row = Records().back();
        for (const auto& item : line.items())
            EXPECT_EQ(row[item.key()], item.value()) << item.key();
        EXPECT_EQ(row["product"], "widget");
        EXPECT_EQ(row["simulated"], false);
        EXPECT_EQ(Scalar("SELECT state FROM txisp.reservation WHERE id = " + reservation.Id),
                  success ? "success" : "failure");
    }
}

TEST_F(RecordTest, ARecordWithoutAValueAndASimulatedOne) {
    store::PgStoreOptions options = Options();
    options.Simulated = true;
    Result<std::unique_ptr<store::PgUnitStore>> simulated = store::PgUnitStore::Open(options);
    ASSERT_TRUE(simulated);
    ASSERT_TRUE((*simulated)->Record(FullRecord({}, true), std::nullopt));
    std::unique_ptr<store::PgUnitStore> real = OpenStore();
    ASSERT_TRUE(real->Record(FullRecord({}, false), std::nullopt));
    const std::vector<nlohmann::ordered_json> all = Records(true);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]["simulated"], true);
    EXPECT_TRUE(all[0]["product"].is_null());
    const std::vector<nlohmann::ordered_json> real_only = Records(false);
    ASSERT_EQ(real_only.size(), 1u);
    EXPECT_EQ(real_only[0]["result"], "failure");
}

TEST_F(RecordTest, WhileTheServerIsAwayRecordsWaitInTheSpoolAndNoValueIsGiven) {
    std::unique_ptr<store::PgUnitStore> store = OpenStore();
    ASSERT_TRUE(store);
    const auto sequence = Sequence(WriteSettings("fw.INI", "0010", "0001"));
    const auto first = std::get<engine::SerialReservation>(store->Reserve(sequence));

    ASSERT_TRUE(server_->Stop());
    EXPECT_TRUE(store->Record(FullRecord(first.Text, true), first));
    const std::filesystem::path spool = dir_ / "store-spool.jsonl";
    const std::string waiting = ReadText(spool);
    EXPECT_EQ(std::count(waiting.begin(), waiting.end(), '\n'), 1) << waiting;
    const engine::ReserveResult refused = store->Reserve(sequence);
    ASSERT_TRUE(std::holds_alternative<engine::ReserveFailure>(refused));
    EXPECT_EQ(std::get<engine::ReserveFailure>(refused).Refusal, engine::ReserveRefusal::Away);
    EXPECT_NE(std::get<engine::ReserveFailure>(refused).Message.find("cannot be reached"),
              std::string::npos)
        << std::get<engine::ReserveFailure>(refused).Message;
    ASSERT_TRUE(server_->Resume());

    // The next reservation writes the spool first, then goes on from the
    // value after the one given before.
    const auto second = std::get<engine::SerialReservation>(store->Reserve(sequence));
    EXPECT_EQ(second.Text, "0011");
    EXPECT_EQ(ReadText(spool), "");
    EXPECT_EQ(Scalar("SELECT count(*) || ' ' || min(state) FROM txisp.reservation WHERE id = " +
                     first.Id),
              "1 success");
    EXPECT_EQ(Scalar("SELECT count(*) FROM txisp.production_record"), "1");
}

TEST_F(RecordTest, ASpooledRecordWrittenTwiceIsKeptOnce) {
    std::unique_ptr<store::PgUnitStore> store = OpenStore();
    ASSERT_TRUE(store);
    const store::RecordRow row = store::RecordRowOf(FullRecord("0001", true), "key-1", {}, false);
    store::RecordSpool spool(dir_.path());
    // As if the answer to the first write had been lost: the row is in the
    // database and still in the spool.
    ASSERT_FALSE(store::InsertRecordRow(*Connect(), row));
    ASSERT_TRUE(spool.Append(row));
    Result<std::size_t> written = store->WriteSpool();
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(*written, 1u);
    EXPECT_EQ(Scalar("SELECT count(*) FROM txisp.production_record"), "1");
}

TEST_F(RecordTest, AStationStartingAgainMarksItsUnendedReservationsAbandoned) {
    const auto sequence = Sequence(WriteSettings("fw.INI", "0010", "0001"));
    std::unique_ptr<store::PgUnitStore> other_station = OpenStore("line2");
    const auto others = std::get<engine::SerialReservation>(other_station->Reserve(sequence));
    std::string ended_id;
    std::string unended_id;
    {
        std::unique_ptr<store::PgUnitStore> before = OpenStore("line1");
        const auto ended = std::get<engine::SerialReservation>(before->Reserve(sequence));
        const auto unended = std::get<engine::SerialReservation>(before->Reserve(sequence));
        ASSERT_TRUE(before->Record(FullRecord(ended.Text, true), ended));
        ended_id = ended.Id;
        unended_id = unended.Id;
        // Gone without the second device's end: killed, or the power went.
    }
    std::unique_ptr<store::PgUnitStore> again = OpenStore("line1");
    ASSERT_TRUE(again);
    const auto state = [this](const std::string& id) {
        return Scalar("SELECT state FROM txisp.reservation WHERE id = " + id);
    };
    EXPECT_EQ(state(ended_id), "success");
    EXPECT_EQ(state(unended_id), "abandoned");
    EXPECT_EQ(state(others.Id), "reserved");
    // A record that turns up late still says how the device ended.
    ASSERT_TRUE(again->Record(FullRecord("0012", false),
                              engine::SerialReservation{0x12, "0012", unended_id}));
    EXPECT_EQ(state(unended_id), "failure");
}

}  // namespace
}  // namespace txisp::testing
