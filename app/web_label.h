#pragma once
// A label that looks like a link and acts when the left mouse button goes down on it, not on
// release, so a press that drags away still counts.

#include <QLabel>
#include <functional>

namespace quelin {

class WebLabel : public QLabel {
  Q_OBJECT

 public:
  WebLabel(const QString& text, std::function<void()> onPress, QWidget* parent);

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  std::function<void()> onPress_;
};

}  // namespace quelin
