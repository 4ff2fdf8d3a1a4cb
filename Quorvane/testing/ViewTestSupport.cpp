/*
 * Gives widget tests three helpers: a fixed dark palette, a check that every link a label draws
 * takes the screen's link colour under both a dark and a light palette, and a scoped enlargement
 * of the application font. The link check rebuilds each label's rich text in a QTextDocument and
 * reads the foreground of each anchor fragment. ScopedFontScale saves the application font on
 * construction and puts it back on destruction.
 */
#include "ViewTestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QTextBlock>
#include <QTextDocument>

namespace testsupport {

QPalette darkPalette() {
    QPalette palette;
    const QColor window(0x2B, 0x2B, 0x2B), base(0x1E, 0x1E, 0x1E), text(0xEE, 0xEE, 0xEE);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, QColor(0x3A, 0x3A, 0x3A));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::Highlight, QColor(0x2F, 0x7F, 0xD6));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::PlaceholderText, QColor(0x9A, 0x9A, 0x9A));
    palette.setColor(QPalette::ToolTipBase, base);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::Light, QColor(0x55, 0x55, 0x55));
    palette.setColor(QPalette::Midlight, QColor(0x45, 0x45, 0x45));
    palette.setColor(QPalette::Mid, QColor(0x30, 0x30, 0x30));
    palette.setColor(QPalette::Dark, QColor(0x18, 0x18, 0x18));
    palette.setColor(QPalette::Shadow, Qt::black);
    palette.setColor(QPalette::Link, QColor(0x6C, 0xB4, 0xFF));
    // Only these three text roles get a separate disabled colour. Every other role keeps one
    // colour across all groups, since the two-argument setColor calls above set it for every
    // group.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, QColor(0x80, 0x80, 0x80));
    return palette;
}

namespace {

// The colours the label's link text is drawn in, one per run of link text.
std::vector<QColor> drawnLinkColors(const QLabel& label) {
    QTextDocument document;
    // The colour is read from the label's markup, not from the palette. A link therefore passes
    // only if the label rewrites its text when the palette changes.
    document.setHtml(label.text());
    std::vector<QColor> colors;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment)
            if (fragment.fragment().charFormat().isAnchor())
                colors.push_back(fragment.fragment().charFormat().foreground().color());
    return colors;
}

}  // namespace

::testing::AssertionResult linksFollowThePalette(QWidget& screen, const std::vector<QLabel*>& labels) {
    QPalette light;
    light.setColor(QPalette::Link, QColor(0x00, 0x57, 0xB8));
    // Dark first, then light, with different link colours, so a label that keeps the colour from
    // the first round fails the second.
    for (const QPalette& palette : {darkPalette(), light}) {
        // The labels are read right after this call, so any rewrite of their text must happen
        // during the palette change itself.
        screen.setPalette(palette);
        const QColor wanted = palette.color(QPalette::Link);
        for (const QLabel* label : labels) {
            const auto colors = drawnLinkColors(*label);
            // A label without links fails instead of passing with nothing checked.
            if (colors.empty())
                return ::testing::AssertionFailure() << "no link in " << label->text().toStdString();
            for (const QColor& color : colors)
                if (color != wanted)
                    return ::testing::AssertionFailure()
                           << "a link drawn in " << color.name().toStdString()
                           << " in a palette whose links are " << wanted.name().toStdString() << ": "
                           << label->text().toStdString();
        }
    }
    return ::testing::AssertionSuccess();
}

ScopedFontScale::ScopedFontScale(double factor) : previous_(QApplication::font()) {
    QFont larger = previous_;
    // For example, a 10 pt font with factor 1.5 becomes 15 pt.
    larger.setPointSizeF(previous_.pointSizeF() * factor);
    QApplication::setFont(larger);
}

ScopedFontScale::~ScopedFontScale() {
    QApplication::setFont(previous_);
}

}  // namespace testsupport
