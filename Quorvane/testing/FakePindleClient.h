#pragma once
// The card-reader client of the tests: it reports `cards` (or a missing bridge program), counts the readings,
// and can hold a reading until the test releases it or keep one under way for ever (a slow reader: started,
// going longer than expected).
#include <QCoroTask>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cardbridge/PindleClient.h"
#include "platform/qt/AsyncStream.h"

namespace testsupport {

class FakePindleClient : public pindle::PindleClient {
  public:
    std::vector<std::shared_ptr<pindle::Card>> cards;
    // Where a reading looked for the bridge program in vain.
    std::optional<std::filesystem::path> missingBridgeProgram;
    // A reading ends only at release().
    bool holdReadings = false;
    // currentCards() starts, goes longer than expected and never ends.
    bool slowReadings = false;
    // Readings started, by either call.
    int readings = 0;

    QCoro::Task<std::vector<std::shared_ptr<pindle::Card>>> onlyCurrentCards() override;
    platform::AsyncStream<pindle::CardFetchingEvent> currentCards() override;
    QCoro::Task<std::shared_ptr<pindle::Card>> getCard(std::string withId) override;

    bool isHolding() const { return !held_.empty(); }
    void release();

  private:
    pindle::CardFetchingEvent finished() const;

    std::vector<platform::AsyncStream<pindle::CardFetchingEvent>::Continuation> held_;
    std::vector<platform::AsyncStream<pindle::CardFetchingEvent>::Continuation> slow_;
};

}  // namespace testsupport
