#pragma once
// A status circle: a filled ellipse with a thin dark outline. Its fill is the property "color", so a
// test reads what the user sees.
#include <QColor>
#include <QWidget>

namespace velmar::manager {

class TShape : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QColor color READ Color WRITE SetColor)
public:
    explicit TShape(const QString& objectName, const QColor& color, int diameter, QWidget* parent = nullptr);

    QColor Color() const { return FColor; }
    void SetColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor FColor;
};

} // namespace velmar::manager
