/*
 * Shows the label as a link, underlined in a fixed blue under a pointing cursor, and calls
 * onPress_ on a left-button press; other buttons get QLabel's usual handling.
 */
#include "app/web_label.h"

#include <QMouseEvent>
#include <utility>

namespace quelin {

WebLabel::WebLabel(const QString& text, std::function<void()> onPress, QWidget* parent)
    : QLabel(text, parent), onPress_(std::move(onPress)) {
  setCursor(Qt::PointingHandCursor);
  QFont underlined = font();
  underlined.setUnderline(true);
  setFont(underlined);
  QPalette linkColours = palette();
  linkColours.setColor(QPalette::WindowText, QColor(0x00, 0x33, 0x99));
  setPalette(linkColours);
}

void WebLabel::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QLabel::mousePressEvent(event);
    return;
  }
  // Accepted, so the press does not travel on to the parent widget.
  event->accept();
  onPress_();
}

}  // namespace quelin
