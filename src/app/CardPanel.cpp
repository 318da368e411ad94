#include "app/CardPanel.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>
#include <QLabel>

TCardPanel::TCardPanel(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("pnlDestination"));
    setAccessibleName(QStringLiteral("Minneskort"));
    setFixedHeight(100);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(11, 0, 11, 7);
    m_caption = new QLabel(QStringLiteral("Sätt i ett minneskort i kortläsaren eller en USB sticka i USB porten"), this);
    m_caption->setObjectName(QStringLiteral("pnlDestinationCaption"));
    m_caption->setAlignment(Qt::AlignCenter);
    QFont font = m_caption->font();
    font.setPointSizeF(font.pointSizeF() * 1.2);
    m_caption->setFont(font);
    m_row = new QHBoxLayout;
    m_row->setSpacing(8);
    layout->addLayout(m_row);
    layout->addWidget(m_caption, 1);
}

int TCardPanel::buttonCount() const
{
    return findChildren<QAbstractButton *>(Qt::FindDirectChildrenOnly).size();
}

void TCardPanel::clearButtons()
{
    const auto buttons = findChildren<QAbstractButton *>(Qt::FindDirectChildrenOnly);
    for (QAbstractButton *button : buttons)
        delete button;
}

void TCardPanel::setCaptionVisible(bool visible)
{
    m_caption->setVisible(visible);
}

bool TCardPanel::captionVisible() const
{
    return !m_caption->isHidden();
}

void TCardPanel::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    // A thin line sets the region off from the book area.
    QPainter painter(this);
    painter.setPen(QColor(0xb0, 0xb0, 0xb0));
    painter.drawLine(QLine(0, 0, width(), 0));
}
