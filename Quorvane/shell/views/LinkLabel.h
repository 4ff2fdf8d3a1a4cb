#pragma once
// Rich text with links that open in the desktop's browser, by mouse or keyboard. Tab and Shift+Tab step from
// link to link; entering the text from the keyboard lands on its first (or, backwards, its last) link rather
// than on the text as a whole. The links are drawn in the label's own palette's link colour, and drawn again
// whenever that palette changes (the desktop switching between its light and dark appearance).
#include <QLabel>
#include <string>
#include <vector>

class LinkLabel : public QLabel {
  public:
    // Words of a sentence that link to a page.
    struct Link {
        QString words;
        std::string url;
    };

    // The sentence, each link on the first occurrence of its words, underlined. Words that do not occur (a
    // translation without them), or that overlap an earlier link, stay plain text.
    LinkLabel(QString sentence, std::vector<Link> links, QWidget* parent = nullptr);

  protected:
    void changeEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

  private:
    // The sentence as rich text, its links in the palette's link colour.
    static QString linkedText(const QString& sentence, const std::vector<Link>& links,
                              const QPalette& palette);

    QString sentence_;
    std::vector<Link> links_;
};
