/*
 * Turns a plain sentence into HTML in which chosen runs of words become underlined anchors in the
 * palette's link colour, and shows that HTML in a word-wrapping label. The constructor keeps the
 * sentence and links in sentence_ and links_ and renders them through linkedText. A palette change
 * renders them again from those same two fields. A link's activation goes to
 * platform::Workspace::open through the linkActivated handler. Focus that arrives by Tab or
 * Backtab without a selection is handed on through focusNextPrevChild.
 */
#include "LinkLabel.h"

#include <QEvent>
#include <QFocusEvent>
#include <algorithm>

#include "platform/Workspace.h"

LinkLabel::LinkLabel(QString sentence, std::vector<Link> links, QWidget* parent)
    : QLabel(parent), sentence_(std::move(sentence)), links_(std::move(links)) {
    setTextFormat(Qt::RichText);
    setText(linkedText(sentence_, links_, palette()));
    setWordWrap(true);
    setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // With Qt's own opening off, the lambda below is the only way an activated link gets opened.
    setOpenExternalLinks(false);
    connect(this, &QLabel::linkActivated, this,
            [](const QString& url) { platform::Workspace::open(url.toStdString()); });
}

void LinkLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    // Rich text takes its link colour when it is parsed, not when it is drawn.
    if (event->type() == QEvent::PaletteChange)
        setText(linkedText(sentence_, links_, palette()));
}

void LinkLabel::focusInEvent(QFocusEvent* event) {
    QLabel::focusInEvent(event);
    // A label that already holds a selection keeps its focus as it is.
    if (!selectedText().isEmpty())
        return;
    if (event->reason() == Qt::TabFocusReason)
        QLabel::focusNextPrevChild(true);
    else if (event->reason() == Qt::BacktabFocusReason)
        QLabel::focusNextPrevChild(false);
}

QString LinkLabel::linkedText(const QString& sentence, const std::vector<Link>& links,
                              const QPalette& palette) {
    struct Found {
        qsizetype from;
        qsizetype length;
        const std::string* url;
    };
    std::vector<Found> found;
    for (const auto& link : links) {
        // An empty words string is skipped, because indexOf would find it at 0 and yield an empty
        // anchor; otherwise only the first occurrence counts.
        const qsizetype at = link.words.isEmpty() ? -1 : sentence.indexOf(link.words);
        if (at < 0)
            continue;
        const bool overlaps = std::any_of(found.begin(), found.end(), [&](const Found& other) {
            // Half-open ranges: a link already found at 4 with length 5 covers 4..8, so a new one
            // at 8 overlaps it and one at 9 does not.
            return at < other.from + other.length && other.from < at + link.words.size();
        });
        if (!overlaps)
            found.push_back({at, link.words.size(), &link.url});
    }
    // The emitting loop walks forward through the sentence, so matches must be in sentence order,
    // whatever order the links were given in.
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.from < b.from; });
    const QString color = palette.color(QPalette::Link).name();
    QString html;
    qsizetype position = 0;
    for (const auto& link : found) {
        // Each segment and the URL are escaped separately, so characters such as < or a quote stay
        // text and cannot end the markup or the href.
        html += sentence.mid(position, link.from - position).toHtmlEscaped();
        html += QString("<a href=\"%1\" style=\"color:%2; text-decoration:underline\">%3</a>")
                    .arg(QString::fromStdString(*link.url).toHtmlEscaped(), color,
                         sentence.mid(link.from, link.length).toHtmlEscaped());
        position = link.from + link.length;
    }
    // The tail after the last link; with no link found, this is the whole sentence, escaped.
    html += sentence.mid(position).toHtmlEscaped();
    return html;
}
