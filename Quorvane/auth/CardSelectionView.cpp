/*
 * Shows the card-selection screen: a state area above a done button. render picks one of four
 * pages from the view state: a no-card prompt with the model's guidance, a missing card-reader
 * program notice, a reading message, or one CardView row per card. The page is rebuilt only when
 * the kind, the card identifiers, the guidance text or the bridge program changes. Each row calls
 * select with its position, and select resolves that position against the model's current list.
 */
#include "CardSelectionView.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "CardView.h"
#include "Quorvane/shell/views/FontStyle.h"
#include "Quorvane/shell/views/ImageView.h"
#include "Quorvane/shell/views/InfoView.h"
#include "Quorvane/shell/views/LinkLabel.h"
#include "Quorvane/shell/views/StyledButton.h"
#include "Quorvane/shell/views/ViewModifiers.h"
#include "platform/qt/Localizable.h"

namespace {

QString qtext(const std::string& text) {
    return QString::fromStdString(text);
}

// Plain text with word wrap, aligned as asked. Callers add the font style where they need one.
QLabel* label(const QString& text, Qt::Alignment alignment) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(alignment);
    return label;
}

// Identifiers keep the card order, so a reordering counts as a change: [A, B] against [B, A]
// rebuilds the list.
std::vector<std::string> identifiers(const std::vector<std::shared_ptr<pindle::Card>>& cards) {
    std::vector<std::string> out;
    for (const auto& card : cards)
        out.push_back(card->uniqueIdentifier());
    return out;
}

}  // namespace

CardSelectionView::CardSelectionView(std::shared_ptr<CardSelectionViewModel> model, QWidget* parent)
    : QWidget(parent),
      model_(std::move(model)),
      stateArea_(new QVBoxLayout),
      done_(new StyledButton(qtext(L("Done")), StyledButton::Style::borderedProminent,
                             StyledButton::ControlSize::large)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(defaultPadding, defaultPadding, defaultPadding, defaultPadding);
    layout->setSpacing(0);
    stateArea_->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(stateArea_, 1);
    auto* bottom = new QHBoxLayout;
    // The layout's spacing is 0, so this top margin alone separates the done button from the page.
    bottom->setContentsMargins(0, 10, 0, 0);
    bottom->addStretch(1);
    bottom->addWidget(done_);
    layout->addLayout(bottom);
    connect(done_, &QPushButton::clicked, this, [this] { model_->done(); });

    render();
    // The timer is observed too; only the state and the guidance change what is shown.
    subscription_ = model_->subscribe([this] { render(); });
}

void CardSelectionView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Unlike the method screen, this moves the focus to done on every show, including spontaneous
    // ones.
    setFocusAsync(done_);
}

void CardSelectionView::render() {
    const auto& state = model_->viewState();
    // A new reading brings new card objects for the same cards: the list is rebuilt only when the cards
    // themselves change, so that focus and scrolling stay where the holder left them.
    const auto cards = identifiers(state.cards);
    // The guidance is compared because the no-card page shows it. A notification that changes none
    // of these four values returns here, so a timer tick redraws nothing.
    if (shownKind_ == state.kind && shownCards_ == cards && shownGuidance_ == model_->guidanceText() &&
        shownBridgeProgram_ == state.bridgeProgram)
        return;
    shownKind_ = state.kind;
    shownCards_ = cards;
    shownGuidance_ = model_->guidanceText();
    shownBridgeProgram_ = state.bridgeProgram;

    // This must be checked before hiding the page, because hiding a widget that has the focus
    // makes Qt move the focus elsewhere.
    const bool focusInside = state_ && state_->isAncestorOf(QApplication::focusWidget());
    if (state_) {
        // Out of sight at once; deleted once the event that replaced it is over.
        state_->hide();
        stateArea_->removeWidget(state_);
        state_->deleteLater();
    }
    // Only makeNoCards sets guidance_ and helpLink_, and only makeCardList fills cardViews_. The
    // reading page leaves all of them empty.
    guidance_ = nullptr;
    helpLink_ = nullptr;
    cardViews_.clear();
    switch (state.kind) {
        case CardSelectionViewState::Kind::noCards:
            state_ = makeNoCards(qtext(model_->guidanceText()), true);
            break;
        // Here asksForCard is false, so the line asking the holder to insert a card is left out.
        case CardSelectionViewState::Kind::bridgeProgramMissing:
            state_ = makeNoCards(
                qtext(L("The card-reader program is not installed: %@", state.bridgeProgram)), false);
            break;
        case CardSelectionViewState::Kind::longReadOngoing: {
            state_ = new QWidget;
            auto* layout = new QVBoxLayout(state_);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->addWidget(new InfoView(
                std::make_shared<InfoViewModel>(L("Reading eID cards..."), true, nullptr, true)));
            break;
        }
        case CardSelectionViewState::Kind::availableCards:
            state_ = makeCardList(state.cards);
            break;
    }
    stateArea_->addWidget(state_);
    // The focus moves only when it was inside the discarded page. Focus that was elsewhere, such
    // as on done, stays where it is.
    if (focusInside)
        setFocusAsync(done_);
}

// The stretches above and below keep the panel and help block centred vertically. The headline
// becomes guidance_.
QWidget* CardSelectionView::makeNoCards(const QString& headline, bool asksForCard) {
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    layout->addStretch(1);

    auto* panel = new QWidget;
    auto* panelLayout = new QVBoxLayout(panel);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    auto* picture = new ImageView(ViewImage::asset("eID"), QSize(46, 34), {});
    picture->setAccessibleName(qtext(L("eID card")));
    panelLayout->addWidget(picture, 0, Qt::AlignHCenter);
    guidance_ = label(headline, Qt::AlignCenter);
    applyFontStyle(guidance_, FontStyle::title2, QFont::DemiBold);
    panelLayout->addWidget(guidance_);
    if (asksForCard) {
        auto* insert =
            label(qtext(L("Inset your eID card into the card reader to sign digitally.")), Qt::AlignCenter);
        insert->setContentsMargins(0, 4, 0, 4);
        panelLayout->addWidget(insert);
    }
    auto* box = new QWidget;
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(defaultPadding, 0, defaultPadding, 0);
    boxLayout->addWidget(roundedBorderStyle(panel, QPalette::Base));
    layout->addWidget(box);

    auto* help = label(qtext(L("More info about connecting your card reader and eID")), Qt::AlignCenter);
    QFont semibold = help->font();
    semibold.setWeight(QFont::DemiBold);
    help->setFont(semibold);
    const QString helpWords = qtext(L("eID Card reader website"));
    // The link phrase is the whole text, so the entire label is one link to cardReaderHelpURL.
    helpLink_ = new LinkLabel(helpWords, {{helpWords, cardReaderHelpURL}});
    helpLink_->setAlignment(Qt::AlignCenter);
    auto* helpBlock = new QVBoxLayout;
    helpBlock->setSpacing(2);
    helpBlock->addWidget(help);
    helpBlock->addWidget(helpLink_);
    layout->addLayout(helpBlock);
    layout->addStretch(1);
    return content;
}

QWidget* CardSelectionView::makeCardList(const std::vector<std::shared_ptr<pindle::Card>>& cards) {
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 8, 0, 0);
    layout->setSpacing(8);
    auto* intro =
        label(qtext(L("You have multiple card readers connected, choose the personal ID card that you "
                      "want to log in.")),
              Qt::AlignLeft);
    applyFontStyle(intro, FontStyle::title3);
    layout->addWidget(intro);

    auto* list = new QWidget;
    auto* listLayout = new QVBoxLayout(list);
    listLayout->setContentsMargins(0, 0, 4, 0);
    listLayout->setSpacing(8);
    for (std::size_t index = 0; index < cards.size(); ++index) {
        // Rows capture their index, not the card, and this view owns them through the page. A
        // click after a rebuild therefore goes to whatever card is at that position in the model's
        // current list.
        auto* row = new CardView(cards[index], [this, index] { select(index); });
        cardViews_.push_back(row);
        auto* padded = new QVBoxLayout;
        padded->setContentsMargins(0, 0, 0, 10);
        padded->addWidget(row);
        listLayout->addLayout(padded);
    }
    listLayout->addStretch(1);
    auto* scroll = new QScrollArea;
    scroll->setWidget(list);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Tab reaches the controls inside, and the area follows them; a click beside them keeps the focus.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->viewport()->setAutoFillBackground(false);
    list->setAutoFillBackground(false);
    layout->addWidget(scroll, 1);
    return content;
}

void CardSelectionView::select(std::size_t index) {
    // Rows are identified by their position in the list on screen, which is the model's current list.
    const auto& state = model_->viewState();
    // A stale click is ignored once the page is no longer a card list or the list has shrunk. For
    // example, index 2 with two cards returns here.
    if (state.kind != CardSelectionViewState::Kind::availableCards || index >= state.cards.size())
        return;
    // A local copy of the shared pointer keeps the model alive through select, even if the
    // selection leads to this view being destroyed.
    auto model = model_;
    model->select(state.cards[index]);
}
