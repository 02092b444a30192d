#include "PlaySight.h"

#include "GameDriver.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace TolvaneTest {

namespace {

constexpr int PieceWidth = 46, PieceHeight = 40;
// Pieces are drawn at whole pixels without scaling, so a piece in place matches its cell
// exactly; a pixel off already gives 8 or more, an empty place 25 or more.
constexpr double PieceLimit = 6;

// The opaque pixels of one cell of a piece picture.
struct CPieceCell {
    struct CPixel {
        int X, Y;
        uint32_t Colour;
    };
    std::vector<CPixel> Pixels;
};

CPicture ReadGamePicture(const wchar_t *name)
{
    return ReadPicture(BinaryDir() + L"\\assets\\gameData\\image\\" + name);
}

// Every cell of every piece kind, read once.
const std::vector<CPieceCell> &PieceCells()
{
    static const std::vector<CPieceCell> cells = [] {
        struct Sheet {
            const wchar_t *Name;
            int Columns, Rows;
        };
        const Sheet sheets[] = {{L"gamemain\\nuts\\nuts.png", 1, 1},   {L"gamemain\\nuts\\ice.png", 4, 1},
                                {L"gamemain\\nuts\\iceNuts.png", 4, 1}, {L"gamemain\\pim\\pim_L.png", 4, 2},
                                {L"gamemain\\pim\\pim_R.png", 4, 2},    {L"gamemain\\pim\\pim_Front.png", 1, 4}};
        std::vector<CPieceCell> all;
        for (const Sheet &sheet : sheets) {
            const CPicture picture = ReadGamePicture(sheet.Name);
            for (int row = 0; row < sheet.Rows; ++row) {
                for (int column = 0; column < sheet.Columns; ++column) {
                    CPieceCell cell;
                    for (int y = 0; y < PieceHeight; ++y) {
                        for (int x = 0; x < PieceWidth; ++x) {
                            const int px = column * PieceWidth + x, py = row * PieceHeight + y;
                            if (px >= picture.Width || py >= picture.Height)
                                continue;
                            const uint32_t colour = picture.At(px, py);
                            if (colour >> 24 == 255)
                                cell.Pixels.push_back({x, y, colour});
                        }
                    }
                    if (!cell.Pixels.empty())
                        all.push_back(std::move(cell));
                }
            }
        }
        return all;
    }();
    return cells;
}

// Whether the cell drawn with its top-left corner at (left, top) matches the screen: the mean
// difference per channel over its visible opaque pixels is below the limit, and at least half
// of them are visible.
bool CellMatches(const CPicture &screen, int left, int top, const CPieceCell &cell)
{
    const size_t total = cell.Pixels.size();
    // Once the sum passes this, the mean cannot come below the limit any more.
    const long long bound = (long long)(PieceLimit * 3 * double(total));
    long long sum = 0;
    size_t visible = 0;
    for (const CPieceCell::CPixel &pixel : cell.Pixels) {
        const int x = left + pixel.X, y = top + pixel.Y;
        if (x < 0 || y < 0 || x >= screen.Width || y >= screen.Height)
            continue;
        const uint32_t seen = screen.At(x, y);
        for (int shift = 0; shift < 24; shift += 8)
            sum += std::abs(int(pixel.Colour >> shift & 255) - int(seen >> shift & 255));
        ++visible;
        if (sum > bound)
            return false;
    }
    return visible * 2 >= total && double(sum) < PieceLimit * 3 * double(visible);
}

// The mean difference per channel between the screen and the same place of a full-screen
// picture, over the rectangle.
double AreaDifference(const CPicture &screen, const CPicture &picture, int left, int top, int width, int height)
{
    return CellDifference(screen, left, top, picture, left, top, width, height);
}

}  // namespace

bool PieceAt(const CPicture &screen, int x, int y)
{
    for (const CPieceCell &cell : PieceCells()) {
        if (CellMatches(screen, x - PieceWidth / 2, y - PieceHeight / 2, cell))
            return true;
    }
    return false;
}

int ColumnHeight(const CPicture &screen, int column)
{
    for (int row = BoardRows - 1; row >= 0; --row) {
        if (PieceAt(screen, ColumnX(column), RowY(row)))
            return row + 1;
    }
    return 0;
}

int TopmostPieceY(const CPicture &screen, int column, int fromY, int toY)
{
    for (int y = fromY; y <= toY; ++y) {
        if (PieceAt(screen, ColumnX(column), y))
            return y;
    }
    return NoPiece;
}

int SeasonShown(const CPicture &screen)
{
    static const CPicture seasons = ReadGamePicture(L"gamemain\\system\\season.png");
    // Cells of 80 x 64 one under the other, drawn centred on (125, 85).
    int best = -1;
    double bestDifference = 24;  // well above filtering and blending noise, well below another cell
    for (int season = 0; season < 4; ++season) {
        const double difference = CellDifference(screen, 85, 53, seasons, 0, season * 64, 80, 64);
        if (difference < bestDifference) {
            best = season;
            bestDifference = difference;
        }
    }
    return best;
}

bool TitleShown(const CPicture &screen)
{
    static const CPicture title = ReadGamePicture(L"background\\tittle.png");
    // The top right, where nothing moves over the title picture.
    return AreaDifference(screen, title, 400, 0, 240, 170) < 8;
}

bool GameOverShown(const CPicture &screen)
{
    static const CPicture board = ReadGamePicture(L"background\\backgroundPlayBoard.png");
    // The plaque with the controls, which nothing covers during play.
    return AreaDifference(screen, board, 10, 146, 168, 142) > 12;
}

bool ClockChanged(const CPicture &before, const CPicture &after)
{
    if (before.Width != after.Width || before.Height != after.Height || after.Width < 184 || after.Height < 466)
        return false;
    int changed = 0;
    for (int y = 430; y < 466; ++y) {
        for (int x = 56; x < 184; ++x) {
            const uint32_t a = before.At(x, y), b = after.At(x, y);
            for (int shift = 0; shift < 24; shift += 8)
                if (std::abs(int(a >> shift & 255) - int(b >> shift & 255)) > 16) {
                    ++changed;
                    break;
                }
        }
    }
    // A few pixels, so that a digit that changed counts but no rounding noise does.
    return changed >= 3;
}

}  // namespace TolvaneTest
