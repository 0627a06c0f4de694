function writeLabelledPicture(fileName, panels, titles, caption)
%WRITELABELLEDPICTURE  Write images in a grid, with their titles and a caption, as one PNG.
%   writeLabelledPicture(fileName, panels, titles, caption)
%
%   panels   rows x cols cell array of images scaled to [0, 1] (integer
%            images: to their class's range): 2-D gray or H x W x 3 colour;
%            sizes may differ (each is centred in its cell).  An empty
%            panel leaves a cell with its text only, which runs down beside
%            the row's panels: a row label.
%   titles   cell array of the size of panels: the text above each panel
%            (char; "\n" or a cell array of char for several lines, long
%            lines are wrapped at spaces to the cell's width).
%   caption  text below the grid, wrapped to its width, for example the
%            intensity scale the panels share.
%
%   The text is drawn from a bitmap font of its own, so that the picture
%   needs no display and no graphics toolkit (octave-cli works); a character
%   outside printable ASCII shows as '?'.  Black text on white; each panel
%   has a thin grey frame, so that dark panels stay distinct.  The PNG is
%   gray when every panel is, RGB otherwise.
%
%   Example (from a function of the toolbox; the helper is private to it):
%     k = strokeKernel(15, [2 12; 6 5; 11 4; 14 9]);
%     writeLabelledPicture('kernel.png', {kron(k / max(k(:)), ones(12))}, ...
%                          {sprintf('a hook\nK = 15')}, 'black 0, white the largest value');

  if nargin ~= 4
    error('writeLabelledPicture:inputs', 'four inputs required: fileName, panels, titles, caption');
  end
  if ~(ischar(fileName) && ~isempty(fileName))
    error('writeLabelledPicture:fileName', 'fileName must be a file name');
  end
  if ~(iscell(panels) && ndims(panels) == 2 && ~isempty(panels))
    error('writeLabelledPicture:panels', 'panels must be a non-empty rows x cols cell array of images');
  end
  if ~(iscell(titles) && isequal(size(titles), size(panels)))
    error('writeLabelledPicture:titles', 'titles must be a cell array of the size of panels');
  end
  if ~(ischar(caption) || iscellstr(caption))
    error('writeLabelledPicture:caption', 'caption must be text');
  end
  isColour = false;
  for p = 1:numel(panels)
    image = panels{p};
    if ~(isnumeric(image) || islogical(image)) || ~isreal(image) ...
       || ~(ndims(image) == 2 || (ndims(image) == 3 && size(image, 3) == 3))
      error('writeLabelledPicture:panels', 'panel %d must be a real 2-D gray or H x W x 3 image', p);
    end
    isColour = isColour || size(image, 3) == 3;
    if ~(ischar(titles{p}) || iscellstr(titles{p}))
      error('writeLabelledPicture:titles', 'title %d must be text', p);
    end
  end

  scale = 2;                        % font pixels per bitmap pixel
  advance = 6 * scale;              % 5 columns and a space
  lineHeight = 11 * scale;          % 9 rows and a gap
  margin = 16;  gap = 16;  titleGap = 6;
  [numRows, numCols] = size(panels);

  % Column widths: the widest panel, widened (to at most 28 characters) for
  % a title that would otherwise wrap into many short lines.
  widths = zeros(numRows, numCols);  heights = widths;
  for p = 1:numel(panels)
    [heights(p), widths(p)] = size(panels{p}(:, :, 1));
  end
  columnWidths = zeros(1, numCols);
  for c = 1:numCols
    columnWidths(c) = max(widths(:, c)) + 2;          % the frame
    for r = 1:numRows
      longest = max([0, cellfun(@numel, textLines(titles{r, c}))]);
      columnWidths(c) = max(columnWidths(c), min(longest, 28) * advance);
    end
  end
  wrapped = cell(numRows, numCols);
  for r = 1:numRows
    for c = 1:numCols
      wrapped{r, c} = wrapLines(textLines(titles{r, c}), floor(columnWidths(c) / advance));
    end
  end
  % The text of a cell without a panel runs down beside the panels of its
  % row; only the titles of panels take room above them.
  hasPanel = heights > 0;
  lineCounts = cellfun(@numel, wrapped);
  titleHeights = max(lineCounts .* hasPanel, [], 2)' * lineHeight;
  titleRooms = titleHeights + titleGap * (titleHeights > 0);
  rowHeights = (max(heights, [], 2)' + 2) .* any(hasPanel, 2)';
  rowHeights = max(rowHeights, max(lineCounts .* ~hasPanel, [], 2)' * lineHeight - titleRooms);

  width = 2 * margin + sum(columnWidths) + gap * (numCols - 1);
  captionLines = wrapLines(textLines(caption), floor((width - 2 * margin) / advance));
  height = 2 * margin + sum(titleRooms + rowHeights) ...
           + gap * (numRows - 1) + (numel(captionLines) > 0) * (gap + numel(captionLines) * lineHeight);

  picture = ones(height, width, 3);
  font = glyphTable();
  top = margin;
  for r = 1:numRows
    left = margin;
    for c = 1:numCols
      image = panels{r, c};
      if isinteger(image)
        image = double(image) / double(intmax(class(image)));
      end
      image = double(image);
      % Titles centred over their panels; the text of a cell without a
      % panel (a row label) from the left.
      picture = drawText(picture, wrapped{r, c}, top, left, columnWidths(c) * ~isempty(image), ...
                         font, scale, lineHeight);
      if ~isempty(image)
        if size(image, 3) == 1
          image = repmat(image, [1 1 3]);
        end
        image = min(max(image, 0), 1);
        image(isnan(image)) = 0;
        [h, w, ~] = size(image);
        y = top + titleRooms(r) + floor((rowHeights(r) - 2 - h) / 2);
        x = left + floor((columnWidths(c) - 2 - w) / 2);
        picture(y + 1:y + h + 2, x + 1:x + w + 2, :) = 0.6;      % the frame
        picture(y + 2:y + h + 1, x + 2:x + w + 1, :) = image;
      end
      left = left + columnWidths(c) + gap;
    end
    top = top + titleRooms(r) + rowHeights(r) + gap;
  end
  picture = drawText(picture, captionLines, top, margin, 0, font, scale, lineHeight);

  if ~isColour
    picture = picture(:, :, 1);
  end
  imwrite(uint8(round(255 * picture)), fileName);
end

% Text as lines: split at newlines; a cell array gives one line per cell.
% One '?' for each character outside printable ASCII: a UTF-8 lead byte
% gives it, continuation bytes are dropped.
function lines = textLines(text)
  if iscell(text)
    lines = {};
    for i = 1:numel(text)
      lines = [lines, textLines(text{i})]; %#ok<AGROW>
    end
    return;
  end
  if isempty(text)
    lines = {};
    return;
  end
  text = text(:)';
  text = text(double(text) < 128 | double(text) >= 192);
  text(double(text) >= 128 | (double(text) < 32 & text ~= char(10))) = '?';
  text = [text char(10)];
  ends = find(text == char(10));
  starts = [1, ends(1:end - 1) + 1];
  lines = arrayfun(@(a, b) text(a:b - 1), starts, ends, 'UniformOutput', false);
end

% Each line broken at spaces into pieces of at most `count` characters
% (a word longer than that is cut).
function out = wrapLines(lines, count)
  count = max(count, 1);
  out = {};
  for i = 1:numel(lines)
    rest = strtrim(lines{i});
    if isempty(rest)
      out{end + 1} = ''; %#ok<AGROW>
    end
    while ~isempty(rest)
      if numel(rest) <= count
        out{end + 1} = rest; %#ok<AGROW>
        break;
      end
      cut = find(rest(1:count + 1) == ' ', 1, 'last');
      if isempty(cut) || cut == 1
        out{end + 1} = rest(1:count); %#ok<AGROW>
        rest = strtrim(rest(count + 1:end));
      else
        out{end + 1} = rest(1:cut - 1); %#ok<AGROW>
        rest = strtrim(rest(cut + 1:end));
      end
    end
  end
end

% Lines of text from (top, left) down; each centred in `width` pixels when
% that is not 0.
function picture = drawText(picture, lines, top, left, width, font, scale, lineHeight)
  for i = 1:numel(lines)
    y = top + (i - 1) * lineHeight;
    text = lines{i};
    start = left;
    if width > 0
      start = left + max(0, floor((width - numel(text) * 6 * scale + scale) / 2));
    end
    for j = 1:numel(text)
      code = double(text(j));
      glyph = kron(font(:, :, code - 31), ones(scale)) > 0;
      x = start + (j - 1) * 6 * scale;
      [h, w] = size(glyph);
      if y + h > size(picture, 1) || x + w > size(picture, 2)
        continue;
      end
      for k = 1:3
        area = picture(y + 1:y + h, x + 1:x + w, k);
        area(glyph) = 0;
        picture(y + 1:y + h, x + 1:x + w, k) = area;
      end
    end
  end
end

% The printable ASCII characters 32 .. 126, 5 x 9 pixels each (rows 1-7
% above the baseline, 8-9 for descenders): per glyph nine rows of five
% bits, in hexadecimal, the leftmost pixel the highest bit.
function font = glyphTable()
  persistent table;
  if isempty(table)
    hex = [ ...
    '000000000000000000 040404040400040000 0A0A00000000000000 0A0A1F0A1F0A0A0000 040F140E051E040000 ' ...   %  !"#$
    '181902040813030000 0C12140815120D0000 040400000000000000 020408080804020000 080402020204080000 ' ...   % %&'()
    '0004150E1504000000 0004041F0404000000 00000000000C040800 0000001F0000000000 00000000000C0C0000 ' ...   % *+,-.
    '000102040810000000 0E11131519110E0000 040C040404040E0000 0E11010204081F0000 1F02040201110E0000 ' ...   % /0123
    '02060A121F02020000 1F101E0101110E0000 0608101E11110E0000 1F0102040808080000 0E11110E11110E0000 ' ...   % 45678
    '0E11110F01020C0000 000C0C000C0C000000 000C0C000C04080000 020408100804020000 00001F001F00000000 ' ...   % 9:;<=
    '080402010204080000 0E1101020400040000 0E11171517100E0000 0E11111F1111110000 1E11111E11111E0000 ' ...   % >?@AB
    '0E11101010110E0000 1C12111111121C0000 1F10101E10101F0000 1F10101E1010100000 0E11101711110F0000 ' ...   % CDEFG
    '1111111F1111110000 0E04040404040E0000 0702020202120C0000 111214181412110000 1010101010101F0000 ' ...   % HIJKL
    '111B15151111110000 111119151311110000 0E11111111110E0000 1E11111E1010100000 0E11111115120D0000 ' ...   % MNOPQ
    '1E11111E1412110000 0F10100E01011E0000 1F0404040404040000 1111111111110E0000 11111111110A040000 ' ...   % RSTUV
    '1111111515150A0000 11110A040A11110000 11110A040404040000 1F01020408101F0000 0E08080808080E0000 ' ...   % WXYZ[
    '001008040201000000 0E02020202020E0000 040A11000000000000 000000000000001F00 080400000000000000 ' ...   % \]^_`
    '00000E010F110F0000 1010161911111E0000 00000E1010110E0000 01010D1311110F0000 00000E111F100E0000 ' ...   % abcde
    '0609081C0808080000 00000F1111110F010E 101016191111110000 04000C0404040E0000 02000602020202120C ' ...   % fghij
    '101012141814120000 0C04040404040E0000 00001A151515150000 000016191111110000 00000E1111110E0000 ' ...   % klmno
    '00001E1111111E1010 00000F1111110F0101 000016191010100000 00000F100E011E0000 08081C080809060000 ' ...   % pqrst
    '0000111111130D0000 00001111110A040000 0000111115150A0000 0000110A040A110000 0000111111110F010E ' ...   % uvwxy
    '00001F0204081F0000 020404080404020000 040404040404040000 080404020404080000 000008150200000000' ...   % z{|}~
    ];
    hex = strsplit(hex, ' ');
    table = false(9, 5, numel(hex));
    for g = 1:numel(hex)
      rows = hex2dec(reshape(hex{g}, 2, 9)');
      table(:, :, g) = bitand(repmat(rows, 1, 5), repmat(2 .^ (4:-1:0), 9, 1)) > 0;
    end
  end
  font = table;
end

% Tests: "test private/writeLabelledPicture" runs them (ctest too).  The
% function is private to the toolbox: the blocks call it from its folder.

%!function picture = drawn(varargin)
%!  here = fileparts(file_in_loadpath('private/writeLabelledPicture.m'));
%!  previous = cd(here);
%!  file = [tempname() '.png'];
%!  unwind_protect
%!    writeLabelledPicture(file, varargin{:});
%!    picture = imread(file);
%!  unwind_protect_cleanup
%!    cd(previous);
%!    if exist(file, 'file')
%!      delete(file);
%!    end
%!  end_unwind_protect
%!endfunction

%!test
%! % Each panel lands whole, pixel for pixel, inside a grey frame; the text
%! % (pure black) lies above the panels and, for the caption, below them.
%! a = 0.5 * ones(30, 40);  a(7, 9) = 1;
%! b = 0.2 * ones(50, 20);
%! picture = drawn({a, b}, {'first', 'second'}, 'the caption');
%! assert(ismatrix(picture) && isa(picture, 'uint8'));
%! [r, c] = find(picture == 128);
%! assert(numel(r), 30 * 40 - 1);
%! assert([max(r) - min(r), max(c) - min(c)], [29 39]);
%! top = min(r);  left = min(c);
%! assert(picture(top + 6, left + 8), uint8(255));
%! assert(all(picture(top - 1, left - 1:left + 40) == 153) && all(picture(top:top + 29, left - 1) == 153));
%! [rb, cb] = find(picture == 51);
%! assert(numel(rb), 50 * 20);
%! [rt, ct] = find(picture == 0);
%! bottom = max([r; rb]);
%! above = rt < min([r; rb]);
%! assert(any(above) && any(rt > bottom + 1) && all(above | rt > bottom + 1));
%! % Two titles, apart: the first over the first panel, the second over the second.
%! columns = unique(ct(above));
%! breaks = find(diff(columns) > 12);
%! assert(numel(breaks), 1);
%! assert(columns(1) <= left + 39 && columns(breaks) >= left);
%! assert(columns(breaks + 1) <= max(cb) && columns(end) >= min(cb));

%!test
%! % A colour panel makes an RGB picture; an empty panel a cell of text only.
%! c = cat(3, ones(8), zeros(8), 0.5 * ones(8));
%! picture = drawn({[], c}, {'row label', ''}, '');
%! assert(size(picture, 3), 3);
%! red = picture(:, :, 1) == 255 & picture(:, :, 2) == 0 & picture(:, :, 3) == 128;
%! assert(nnz(red), 64);
%! assert(any(any(all(picture == 0, 3))));
%! % An integer image spans its class's range.
%! assert(isequal(drawn({uint8([0 255; 128 64])}, {'u'}, 'c'), drawn({[0 255; 128 64] / 255}, {'u'}, 'c')));
%! % No title, no caption: only the panel and its frame on white.
%! picture = drawn({0.5 * ones(4)}, {''}, '');
%! assert(sort(unique(picture(:)))', uint8([128 153 255]));

%!test
%! % Long titles wrap at spaces, several lines stack, and a character the
%! % font lacks (here a UTF-8 e acute) shows as '?'.
%! one = drawn({zeros(10)}, {'short'}, '');
%! long = drawn({zeros(10)}, {'a title that goes on and on and on well beyond the panel'}, '');
%! two = drawn({zeros(10)}, {sprintf('short\nshort')}, '');
%! assert(size(long, 1) > size(one, 1) && size(two, 1) > size(one, 1));
%! assert(size(long, 2) <= 2 * 16 + 28 * 12);
%! assert(isequal(drawn({zeros(10)}, {['x' char([195 169]) 'y']}, ''), drawn({zeros(10)}, {'x?y'}, '')));

%!error <four inputs required> drawn({zeros(3)}, {''})
%!error <panels must be a non-empty rows x cols cell array> drawn(zeros(3), {''}, '')
%!error <titles must be a cell array of the size of panels> drawn({zeros(3), zeros(3)}, {''}, '')
%!error <panel 1 must be a real 2-D gray or H x W x 3 image> drawn({zeros(3, 3, 2)}, {''}, '')
%!error <title 1 must be text> drawn({zeros(3)}, {7}, '')
%!error <caption must be text> drawn({zeros(3)}, {''}, 7)
