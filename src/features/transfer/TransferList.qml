pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Ferlox

// Every transfer task of this device with its progress, rate and controls. A pure function
// of its inputs: the task model (roles of TaskListModel), the compact flag of the narrow
// layout's sheet and an optional scroll driver; user actions leave as signals. A folder send
// is one group row (isGroup) whose buttons act on the whole folder (groupAction with the
// files they apply to, the model's groupActionTargets); its expand button asks the model to
// list its files under it, indented.
Item {
    id: root

    // A model with the task roles (taskId, fileName, peerName, status, statusText, …).
    required property var tasks
    // True inside the narrow layout's sheet.
    required property bool compact
    // Byte count → text, the formatter every screen uses.
    required property var formatBytes
    // Given only inside the sheet: an object with a bool `listInteractive`, true once the
    // sheet has reached its largest size. Until then the list and the placeholder leave
    // drags to the sheet, so a drag resizes the sheet first.
    property QtObject scrollDriver: null
    // Given only inside the home screen's bottom sheet: the sheet's scroll position. The view
    // hands it the list shown (the cards, or the placeholder), and the sheet then drives that
    // list, so a drag resizes the sheet before the list scrolls.
    property QtObject scrollController: null
    onScrollControllerChanged: _handOverList()
    on_EmptyChanged: _handOverList()

    function _handOverList() {
        if (root.scrollController)
            root.scrollController.flickable = root._empty ? placeholder : cards
    }
    // The list (or the placeholder) is scrolled to its top: a downward drag belongs to the
    // sheet.
    readonly property bool atYBeginning: cards.visible ? cards.atYBeginning : placeholder.atYBeginning
    // The pointer rests on the cards: the model should keep its rows in place meanwhile.
    readonly property bool pointerOnCards: cardsHover.hovered

    signal retryFailed()
    signal clearCompleted()
    signal pause(string taskId)
    signal resume(string taskId)
    signal cancel(string taskId)
    signal open(string path)
    signal reveal(string path)
    signal share(string path)

    readonly property bool _empty: cards.count === 0

    // A sending folder's button, for the whole folder: its files the action applies to
    // (taskIds) and its batch, whose files not yet started the action holds, lets go or ends.
    signal groupAction(string action, string batch, var taskIds)

    // A group row's button: groupAction for a sending folder; for a receiving one, the
    // per-task signal for each of its files the action applies to.
    function _actOnGroup(groupKey, action) {
        const taskIds = root.tasks.groupActionTargets(groupKey, action)
        const batch = root.tasks.groupSendingBatch(groupKey)
        if (batch !== "") {
            root.groupAction(action, batch, taskIds)
            return
        }
        for (const taskId of taskIds) {
            if (action === "pause")
                root.pause(taskId)
            else if (action === "resume")
                root.resume(taskId)
            else
                root.cancel(taskId)
        }
    }
    readonly property bool _listInteractive: root.scrollDriver === null || root.scrollDriver.listInteractive
    
    TransferQueueCounter {
        id: counter
        tasks: root.tasks
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: root.compact ? Metrics.gapSmall : Metrics.gapMedium

        RowLayout {
            Layout.fillWidth: true
            PlainText {
                objectName: "queueTitle"
                Layout.fillWidth: true
                text: "传输队列"
                color: FerloxTheme.onSurface
                font.pixelSize: root.compact ? Metrics.titleCompact : Metrics.titleLarge
                font.weight: Font.DemiBold
                elide: Text.ElideRight
            }
            SymbolIcon {
                name: "bolt"
                color: FerloxTheme.primary
            }
        }

        PlainText {
            Layout.fillWidth: true
            visible: !root.compact
            text: root._empty ? "选择设备并发送图片或视频后，任务会显示在这里。"
                              : "批量文件会逐个排队传输，失败的文件可单独重试。"
            color: FerloxTheme.onSurfaceVariant
            font.pixelSize: Metrics.bodyNote
            wrapMode: Text.Wrap
        }

        TransferQueueSummary {
            Layout.fillWidth: true
            visible: !root._empty
            stats: counter.stats
            rateText: counter.rateText
            compact: root.compact
        }

        EmptyTransfers {
            id: placeholder
            objectName: "emptyTransfers"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: root._empty
            interactive: root._listInteractive
        }

        ListView {
            id: cards
            objectName: "transferCards"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: !root._empty
            clip: true
            spacing: root.compact ? Metrics.gapSmall : Metrics.gapCompact
            interactive: root._listInteractive
            boundsBehavior: Flickable.StopAtBounds
            model: root.tasks
            reuseItems: true
            cacheBuffer: 400
            ScrollBar.vertical: ScrollBar {}
            HoverHandler {
                id: cardsHover
            }
            delegate: TransferCard {
                x: _indent
                width: ListView.view.width - _indent
                compact: root.compact
            }
        }
    }

    // The counters' box: totals, overall progress, four chips and the retry button.
    component TransferQueueSummary: SectionCard {
        id: summary
        required property var stats
        required property string rateText
        required property bool compact

        padding: summary.compact ? Metrics.cardPaddingCompact : Metrics.cardPadding
        spacing: Metrics.gapSmall
        color: FerloxTheme.surfaceContainerLowest

        RowLayout {
            Layout.fillWidth: true
            spacing: Metrics.gapSmall
            SymbolIcon {
                name: "checklist"
                size: Metrics.iconSmall
                color: FerloxTheme.primary
            }
            PlainText {
                objectName: "summaryText"
                Layout.fillWidth: true
                text: "共 " + summary.stats.totalCount + " 个文件，已完成 " + summary.stats.completedCount + " 个"
                color: FerloxTheme.onSurface
                font.pixelSize: Metrics.bodyMedium
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            PlainText {
                objectName: "summaryPercent"
                text: summary.stats.percent + "%"
                color: FerloxTheme.onSurface
                font.pixelSize: Metrics.bodyMedium
                font.weight: Font.DemiBold
            }
        }

        ProgressBar {
            Layout.fillWidth: true
            value: summary.stats.progress
            Material.accent: FerloxTheme.primary
        }

        Flow {
            Layout.fillWidth: true
            spacing: Metrics.gapTight
            SummaryChip {
                objectName: "activeChip"
                icon: "sync"
                label: "进行中 " + summary.stats.activeCount
                highlight: false
                compact: summary.compact
            }
            SummaryChip {
                objectName: "queuedChip"
                icon: "schedule"
                label: "等待 " + summary.stats.queuedCount
                highlight: false
                compact: summary.compact
            }
            SummaryChip {
                objectName: "failedChip"
                icon: "error"
                label: "失败 " + (summary.stats.failedCount - summary.stats.stoppedCount)
                highlight: summary.stats.failedCount > summary.stats.stoppedCount
                compact: summary.compact
            }
            SummaryChip {
                objectName: "stoppedChip"
                visible: summary.stats.stoppedCount > 0
                icon: "cancel"
                label: "已取消 " + summary.stats.stoppedCount
                highlight: false
                compact: summary.compact
            }
            SummaryChip {
                objectName: "bytesChip"
                icon: "storage"
                label: root.formatBytes(summary.stats.transferredBytes) + " / " + root.formatBytes(summary.stats.totalBytes)
                highlight: false
                compact: summary.compact
            }
        }

        RowLayout {
            Layout.fillWidth: true
            visible: summary.rateText !== "" || summary.stats.retryableCount > 0
                     || summary.stats.completedCount > 0
            PlainText {
                objectName: "overallRate"
                Layout.fillWidth: true
                text: summary.rateText
                color: FerloxTheme.onSurfaceVariant
                font.pixelSize: Metrics.bodySmall
                elide: Text.ElideRight
            }
            PillButton {
                objectName: "clearCompletedButton"
                kind: "outlined"
                touchTarget: true
                visible: summary.stats.completedCount > 0
                iconName: "clear_all"
                text: "清除已完成"
                onClicked: root.clearCompleted()
            }
            PillButton {
                objectName: "retryFailedButton"
                kind: "outlined"
                touchTarget: true
                visible: summary.stats.retryableCount > 0
                iconName: "refresh"
                text: "重试失败项 " + summary.stats.retryableCount
                onClicked: root.retryFailed()
            }
        }
    }

    // A small rounded box with an icon and a label; in the error colour when highlighted.
    component SummaryChip: Rectangle {
        id: chip
        required property string icon
        required property string label
        required property bool highlight
        required property bool compact

        readonly property color _ink: chip.highlight ? FerloxTheme.error : FerloxTheme.onSurface

        implicitWidth: chipRow.implicitWidth + 2 * (chip.compact ? Metrics.gapSmall : Metrics.gapCompact)
        implicitHeight: chipRow.implicitHeight + (chip.compact ? Metrics.gapTight : Metrics.gapSmall)
        radius: Metrics.radiusSmall
        color: chip.highlight ? FerloxTheme.errorContainer : FerloxTheme.surfaceContainerHigh

        Row {
            id: chipRow
            anchors.centerIn: parent
            spacing: Metrics.gapXSmall
            SymbolIcon {
                name: chip.icon
                size: Metrics.iconXSmall
                color: chip._ink
                anchors.verticalCenter: parent.verticalCenter
            }
            PlainText {
                text: chip.label
                color: chip._ink
                font.pixelSize: chip.compact ? Metrics.bodySmall : Metrics.bodyNote
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }

    // The placeholder of an empty queue, scrollable so that the sheet's drag reaches it.
    component EmptyTransfers: Flickable {
        id: empty
        contentWidth: width
        contentHeight: Math.max(height, emptyBox.implicitHeight)
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        Rectangle {
            id: emptyBox
            width: empty.width
            implicitHeight: emptyColumn.implicitHeight + 2 * Metrics.gapXLarge
            anchors.verticalCenter: parent.verticalCenter
            radius: Metrics.radiusMedium
            color: FerloxTheme.surfaceContainerLowest
            border.color: FerloxTheme.outlineVariant
            border.width: 1

            ColumnLayout {
                id: emptyColumn
                anchors.centerIn: parent
                width: parent.width - 2 * Metrics.gapLarge
                spacing: Metrics.gapSmall

                Rectangle {
                    Layout.alignment: Qt.AlignHCenter
                    implicitWidth: Metrics.emptyBadgeSize
                    implicitHeight: Metrics.emptyBadgeSize
                    radius: Metrics.radiusLarge
                    color: FerloxTheme.secondaryContainer
                    SymbolIcon {
                        anchors.centerIn: parent
                        name: "swap_horiz"
                        size: Metrics.iconLarge
                        color: FerloxTheme.onSecondaryContainer
                    }
                }
                PlainText {
                    Layout.fillWidth: true
                    text: "暂无传输任务"
                    horizontalAlignment: Text.AlignHCenter
                    color: FerloxTheme.onSurface
                    font.pixelSize: Metrics.titleMedium
                    font.weight: Font.DemiBold
                    wrapMode: Text.Wrap
                }
                PlainText {
                    Layout.fillWidth: true
                    text: "队列会在这里显示文件进度"
                    horizontalAlignment: Text.AlignHCenter
                    color: FerloxTheme.onSurfaceVariant
                    font.pixelSize: Metrics.bodySmall
                    wrapMode: Text.Wrap
                }
            }
        }
    }

    // One task: thumbnail, name and status, peer and bytes, error, saved path, progress,
    // rate and time left, and the task's buttons. A folder's group row is the same card with
    // the folder's name and icon, its files done over its files, and an expand button; the
    // files of an expanded group are indented under it.
    component TransferCard: Rectangle {
        id: card
        required property bool compact
        // The row's roles; the group roles are read from it (absent from a plain task model).
        required property var model
        required property string taskId
        required property string fileName
        required property string peerName
        required property string status
        required property string statusText
        required property string statusIcon
        required property real progress
        required property string bytesText
        required property string errorMessage
        required property string savedPath
        required property string imagePath
        required property bool isImage
        required property string thumbnailIcon
        required property bool canToggle
        required property bool toggleResumes
        required property string toggleLabel
        required property string toggleIcon
        required property bool canCancel
        required property bool canReveal
        required property bool canShare
        required property string rateText
        required property string statusTone
        required property bool messageIsError
        required property bool isFinished

        readonly property bool _isGroup: card.model.isGroup === true
        readonly property bool _expanded: card.model.expanded === true
        readonly property real _indent: (card.model.depth || 0) > 0 ? Metrics.gapLarge : 0

        function _toggle() {
            const action = card.toggleResumes ? "resume" : "pause"
            if (card._isGroup)
                root._actOnGroup(card.taskId, action)
            else if (card.toggleResumes)
                root.resume(card.taskId)
            else
                root.pause(card.taskId)
        }

        readonly property real _padding: card.compact ? Metrics.cardPaddingCompact : Metrics.cardPadding

        implicitHeight: cardColumn.implicitHeight + 2 * card._padding
        radius: Metrics.radiusMedium
        color: FerloxTheme.surfaceContainerLow
        border.color: FerloxTheme.outlineVariant
        border.width: 1

        ColumnLayout {
            id: cardColumn
            anchors.fill: parent
            anchors.margins: card._padding
            spacing: card.compact ? Metrics.gapXSmall : Metrics.gapTight

            RowLayout {
                Layout.fillWidth: true
                spacing: Metrics.gapCompact
                FileThumbnail {
                    side: card.compact ? Metrics.thumbnailSmall : Metrics.thumbnailLarge
                    showPicture: card.isImage
                    imagePath: card.imagePath
                    fallbackIcon: card.isImage ? card.statusIcon : card.thumbnailIcon
                }
                PlainText {
                    Layout.fillWidth: true
                    text: card.fileName
                    color: FerloxTheme.onSurface
                    font.pixelSize: Metrics.bodyMedium
                    font.weight: Font.Medium
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                PlainText {
                    objectName: "statusText"
                    text: card.statusText
                    color: card.statusTone === "error" ? FerloxTheme.error
                         : card.statusTone === "muted" ? FerloxTheme.onSurfaceVariant : FerloxTheme.primary
                    font.pixelSize: Metrics.bodyNote
                    font.weight: Font.DemiBold
                }
            }

            PlainText {
                objectName: "detailText"
                Layout.fillWidth: true
                text: card._isGroup ? card.peerName + " · " + card.model.filesText + " · " + card.bytesText
                                    : card.peerName + " · " + card.bytesText
                color: FerloxTheme.onSurfaceVariant
                font.pixelSize: Metrics.bodySmall
                elide: Text.ElideRight
            }

            PlainText {
                id: errorLabel
                objectName: "errorText"
                Layout.fillWidth: true
                visible: card.errorMessage !== ""
                text: card.errorMessage
                color: card.messageIsError ? FerloxTheme.error : FerloxTheme.onSurfaceVariant
                font.pixelSize: Metrics.bodySmall
                wrapMode: Text.Wrap
                elide: Text.ElideRight
                // Unlimited in the wide layout; four lines in the sheet.
                Binding on maximumLineCount {
                    when: card.compact
                    value: 4
                }
            }

            PlainText {
                Layout.fillWidth: true
                visible: card.savedPath !== ""
                text: "保存到 " + card.savedPath
                color: FerloxTheme.onSurfaceVariant
                font.pixelSize: Metrics.bodySmall
                wrapMode: Text.WrapAnywhere
                maximumLineCount: card.compact ? 2 : 4
                elide: Text.ElideRight
            }

            ProgressBar {
                Layout.fillWidth: true
                value: card.progress
                Material.accent: FerloxTheme.primary
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 0
                PlainText {
                    objectName: "rateText"
                    Layout.fillWidth: true
                    visible: card.status === "transferring" && card.rateText !== ""
                    text: card.rateText
                    color: FerloxTheme.onSurfaceVariant
                    font.pixelSize: Metrics.bodySmall
                    elide: Text.ElideRight
                }
                Item {
                    Layout.fillWidth: true
                    visible: !(card.status === "transferring" && card.rateText !== "")
                }
                CardButton {
                    objectName: "toggleButton"
                    // A finished card keeps only the buttons it can use.
                    visible: card.canToggle || !card.isFinished
                    iconName: card.toggleIcon
                    tooltip: card.toggleLabel
                    enabled: card.canToggle
                    compact: card.compact
                    onClicked: card._toggle()
                }
                CardButton {
                    objectName: "cancelButton"
                    visible: card.canCancel
                    iconName: "close"
                    tooltip: "取消"
                    enabled: card.canCancel
                    compact: card.compact
                    onClicked: card._isGroup ? root._actOnGroup(card.taskId, "cancel") : root.cancel(card.taskId)
                }
                CardButton {
                    objectName: "openButton"
                    // A folder opens from its reveal button.
                    visible: card.canReveal && !card._isGroup
                    iconName: "open_in_new"
                    tooltip: "打开"
                    compact: card.compact
                    onClicked: root.open(card.savedPath)
                }
                CardButton {
                    objectName: "revealButton"
                    visible: card.canReveal
                    iconName: "folder_open"
                    tooltip: "打开保存位置"
                    compact: card.compact
                    onClicked: root.reveal(card.savedPath)
                }
                CardButton {
                    objectName: "shareButton"
                    visible: card.canShare
                    iconName: "share"
                    tooltip: "分享/导出"
                    compact: card.compact
                    onClicked: root.share(card.savedPath)
                }
                CardButton {
                    objectName: "expandButton"
                    visible: card._isGroup
                    iconName: card._expanded ? "expand_less" : "expand_more"
                    tooltip: card._expanded ? "收起" : "展开文件"
                    compact: card.compact
                    onClicked: root.tasks.setExpanded(card.taskId, !card._expanded)
                }
            }
        }
    }

    // A card's icon button, smaller in the sheet.
    component CardButton: RoundIconButton {
        required property bool compact
        side: compact ? Metrics.iconButtonCompact : Metrics.iconButtonLarge
        iconSize: compact ? Metrics.iconSmall : Metrics.iconButtonGlyph
    }
}
