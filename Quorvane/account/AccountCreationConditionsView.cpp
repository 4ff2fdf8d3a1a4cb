/*
 * Builds the terms page of account creation: a heading and an explanation above a bordered box
 * that holds two numbered link rows, a divider, the consent question, the consent toggle and the
 * confirm button, all inside a vertical scroll area. The view keeps no state of its own. The
 * toggle writes its value into the model, and the button calls the model's confirm. render() then
 * redraws the box and the button from the model after each notification, so the model alone
 * decides what both show.
 */
#include "AccountCreationConditionsView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "AccountWebPages.h"
#include "PageParts.h"
#include "Quorvane/shell/views/BulletView.h"
#include "Quorvane/shell/views/ContentDivider.h"
#include "Quorvane/shell/views/LinkLabel.h"
#include "Quorvane/shell/views/StyledButton.h"
#include "Quorvane/shell/views/Toggle.h"
#include "Quorvane/shell/views/ViewModifiers.h"
#include "platform/qt/Localizable.h"

namespace {

using accountviews::wrappingText;

QString qtext(const std::string& text) {
    return QString::fromStdString(text);
}

// A numbered sentence whose link words lead to a page.
QWidget* linkRow(const char* number, LinkLabel* link) {
    // Zero margins let the row line up with the other widgets of the consent box, and the link's
    // stretch of 1 gives it all the width left after the bullet and the 8 px gap.
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new BulletView(number), 0, Qt::AlignVCenter);
    layout->addSpacing(8);
    layout->addWidget(link, 1, Qt::AlignVCenter);
    return row;
}

LinkLabel* linkLabel(const char* sentenceKey, const char* wordsKey, const std::string& url) {
    // The sentence and its link words are localised by separate keys, and the words are tied to
    // the url.
    return new LinkLabel(qtext(L(sentenceKey)), {{qtext(L(wordsKey)), url}});
}

}  // namespace

std::string AccountCreationConditionsView::privacyNoticeURL() {
    return accountwebpages::documentURL("/docs/PrivacyStatement");
}

std::string AccountCreationConditionsView::termsAndConditionsURL() {
    return accountwebpages::documentURL("/docs/UserConditions");
}

// The links, toggle and button are made in the initialiser list, so the members and accessors are
// set before the layout code below places them.
AccountCreationConditionsView::AccountCreationConditionsView(
    std::shared_ptr<AccountCreationConditionsViewModel> model, QWidget* parent)
    : QWidget(parent),
      model_(std::move(model)),
      privacyLink_(linkLabel("Read the privacy notice.", "privacy notice", privacyNoticeURL())),
      termsLink_(
          linkLabel("Read the terms and conditions.", "terms and conditions", termsAndConditionsURL())),
      checkbox_(
          new Toggle(qtext(L("I have read and agree with the privacy notice and terms & conditions.")))),
      confirmButton_(new StyledButton(accountviews::buttonTitle(L("Confirm & continue")),
                                      StyledButton::Style::borderedProminent,
                                      StyledButton::ControlSize::large)) {
    auto* consent = new QWidget;
    auto* consentLayout = new QVBoxLayout(consent);
    consentLayout->setContentsMargins(0, 0, 0, 0);
    consentLayout->setSpacing(12);
    consentLayout->addWidget(wrappingText(L("Read and agree"), FontStyle::title2, QFont::DemiBold));
    consentLayout->addWidget(linkRow("1", privacyLink_));
    consentLayout->addWidget(linkRow("2", termsLink_));
    consentLayout->addWidget(new ContentDivider);
    consentLayout->addWidget(wrappingText(
        L("Do you give the Signing service permission to retrieve your identity information from your "
          "eID for creating your signing certificate?"),
        FontStyle::body, QFont::DemiBold));
    consentLayout->addWidget(checkbox_);
    consentLayout->addWidget(confirmButton_, 0, Qt::AlignLeft);

    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    // The 80 px side margins keep the text column narrower than the window; the vertical padding
    // follows the shared default.
    layout->setContentsMargins(80, defaultPadding, 80, defaultPadding);
    layout->setSpacing(10);
    layout->addWidget(
        wrappingText(L("Step 1. Agree with the general terms and conditions"), FontStyle::title));
    layout->addWidget(wrappingText(
        L("In order to consult and use your personal information for creating a signing certificate, "
          "the Signing service needs your consent to retrieve this information from your eID card.")));
    layout->addWidget(roundedBorderStyle(consent));
    // The final stretch keeps the content at the top when the window is taller than it.
    layout->addStretch(1);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(accountviews::verticallyScrolling(content));

    confirmButton_->setDefault(false);
    // The toggle only reports to the model; its shown state comes back through render(), which
    // keeps the box and the button in step with the model.
    checkbox_->onToggled([this](bool checked) { model_->setReadAndAgreedCheckboxChecked(checked); });
    connect(confirmButton_, &QPushButton::clicked, this, [this] { model_->confirm(); });
    subscription_ = model_->subscribe([this] { render(); });
    // The explicit first render shows the model's current state before any notification arrives.
    render();
}

void AccountCreationConditionsView::render() {
    checkbox_->setChecked(model_->isReadAndAgreedCheckboxChecked());
    // The button follows the box: ticking it enables "Confirm & continue", and unticking it
    // disables the button again.
    confirmButton_->setEnabled(model_->isReadAndAgreedCheckboxChecked());
}

void AccountCreationConditionsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Focus moves to the box each time the page is shown, after the base class has handled the
    // event.
    setFocusAsync(checkbox_);
}
