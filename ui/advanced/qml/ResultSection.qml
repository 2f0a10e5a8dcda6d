import QtQuick
import Kestraline.Common
import Kestraline.Advanced

// The RESULT section, last in the sidebar: the notice line, the busy bar while a
// trace runs, the last trace's palette, and four figures of the result in two
// rows. It shows the main window's texts as they are stored; extra height that the
// sidebar gives the section collects below the figures.
Item {
    id: section

    property QtObject main_window: null
    // The busy bar and the palette swatches, placed while they exist (given by
    // the group that builds them; an empty slot shows nothing).
    property Component busy_indicator: null
    property Component palette_swatches: null

    readonly property bool linked: main_window !== null && main_window !== undefined
    readonly property bool busy: linked && main_window.busy === true
    readonly property bool has_palette: linked && !!main_window.palette && main_window.palette.count > 0
    function stat(name) { return linked ? main_window[name] : "\u2014" }

    objectName: "result_section_body"
    implicitWidth: 319
    implicitHeight: heading.implicitHeight + 9 + card_column.natural_height + 28

    SectionHeading { id: heading; text: "RESULT" }

    Rectangle {
        id: card
        objectName: "result_card"
        y: heading.implicitHeight + 9
        width: parent.width
        // The sidebar may make the section taller than it needs: the card takes it.
        height: Math.max(card_column.natural_height + 28, section.height - y)
        radius: 12
        color: Theme.surface
        border.width: 1
        border.color: Theme.border

        // Padding 14, rows 10 apart; an absent row adds no spacing.
        Item {
            id: card_column
            x: 14
            y: 14
            width: card.width - 28
            readonly property var rows: [notice, busy_cell, palette_cell, first_row, second_row]
            readonly property var present: rows.filter(r => r.visible)
            readonly property real natural_height: {
                let total = 0
                for (const r of present)
                    total += r.height
                return total + 10 * Math.max(0, present.length - 1)
            }
            function top_of(row) {
                let y = 0
                for (const r of present) {
                    if (r === row)
                        return y
                    y += r.height + 10
                }
                return 0
            }

            Text {
                id: notice
                objectName: "result_notice"
                y: card_column.top_of(notice)
                width: card_column.width
                text: section.linked ? section.main_window.notice_text : ""
                wrapMode: Text.Wrap
                font.pixelSize: 12
                color: Theme.text_secondary
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Loader {
                id: busy_cell
                objectName: "result_busy_cell"
                y: card_column.top_of(busy_cell)
                width: card_column.width
                height: 3
                active: section.busy && section.busy_indicator !== null
                visible: active
                sourceComponent: section.busy_indicator
            }
            Loader {
                id: palette_cell
                objectName: "result_palette_cell"
                y: card_column.top_of(palette_cell)
                width: card_column.width
                height: item ? item.implicitHeight : 0
                active: section.has_palette && section.palette_swatches !== null
                visible: active
                sourceComponent: section.palette_swatches
            }
            TileRow {
                id: first_row
                y: card_column.top_of(first_row)
                left_name: "result_colours"; left_caption: "COLOURS"; left_value: section.stat("result_stats_2")
                right_name: "result_paths"; right_caption: "PATHS"; right_value: section.stat("result_stats_3")
            }
            TileRow {
                id: second_row
                y: card_column.top_of(second_row)
                left_name: "result_lines_curves"; left_caption: "LINES / CURVES"; left_value: section.stat("result_stats_4")
                right_name: "result_svg_size"; right_caption: "SVG SIZE"; right_value: section.stat("result_stats_5")
            }
        }
    }

    // Two tiles 12 apart across the card's inner width: each gets its preferred
    // width and half of what is left; the row is as tall as the taller tile.
    component TileRow: Item {
        id: row
        property string left_name
        property string left_caption
        property string left_value
        property string right_name
        property string right_caption
        property string right_value
        readonly property var spans: ViewLayout.solve([
            { min: left.minimum_width, preferred: left.preferred_width, stretch: 1 },
            { min: right.minimum_width, preferred: right.preferred_width, stretch: 1 }
        ], width, 12, 0, 0)

        width: card_column.width
        height: Math.max(left.preferred_height, right.preferred_height)

        StatTile {
            id: left
            objectName: row.left_name
            x: row.spans[0].position
            width: row.spans[0].length
            height: row.height
            caption: row.left_caption
            value: row.left_value
        }
        StatTile {
            id: right
            objectName: row.right_name
            x: row.spans[1].position
            width: row.spans[1].length
            height: row.height
            caption: row.right_caption
            value: row.right_value
        }
    }
}
