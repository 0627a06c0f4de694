function varargout = Torvish(varargin)
%TORVISH  Project square images along integer directions with digital lines.
%   bins = Torvish(x, y, imgBlur, isMean)
%   [bins, binsGrouped] = Torvish(x, y, imgBlur, isMean)
%   binsPerDirection = Torvish(xVec, yVec, imgBlurX', imgBlurY)
%
%   For a direction (x, y) the N x N image is crossed by 2N parallel
%   digital lines, and each line gives one bin: the sum, or the rescaled
%   mean, of its valid samples.  The row count of the first input picks the
%   call form: fewer than two rows is one direction, otherwise one
%   direction per row (so pass xVec and yVec as columns).
%
%   One direction
%     x, y     the direction; only the first element of each is read, and
%              it is truncated toward zero.  x runs along the columns (to
%              the right), y up the rows (towards row 1); (x, y) and
%              (-x, -y) give the same bins.
%     imgBlur  N x N real double image.
%     isMean   true: mean mode; anything that is not a logical scalar true
%              (false, but also the number 1) selects the sum mode.
%     bins     1 x 2N, bin b from line b.
%     binsGrouped  1 x 2N, the same projection by a faster variant that
%              serves four neighbouring lines in one pass (see below).
%
%   A batch of directions, always in mean mode
%     xVec, yVec        K x 1 (K >= 2): the components of K directions,
%                       truncated toward zero.
%     imgBlurX'         N x N real double: the X image, passed transposed.
%     imgBlurY          N x N real double: the Y image.
%     binsPerDirection  2N x K: column j holds the bins of direction j,
%                       computed like binsGrouped in mean mode: of imgBlurY
%                       along (x, y) when abs(x) > abs(y), otherwise of the
%                       third input along (y, x), which is the X image with
%                       rows and columns exchanged.  The directions run in
%                       parallel on all cores.  The batch form has one
%                       output: asking for two fills only the first, and
%                       the host then reports the second as undefined.
%
%   Missing values: a sample is valid when it is less than 100.  Samples of
%   100 or more, NaN samples and positions outside the image are missing.
%   Negative values are valid.  The caller's images are never changed.
%
%   Bins
%     sum mode   the sum of the line's valid samples; NaN when it has none.
%     mean mode  the mean of the line's valid samples times the largest
%                number of valid samples on any line of the call, so a line
%                that lost samples is scaled as if it were full; NaN when
%                the line has N/4 valid samples or fewer (that line's count
%                still takes part in the largest number).
%
%   Lines.  A shallow direction (abs(y) < abs(x)) takes one sample per
%   column.  Bin b (b = 1 .. 2N) is the line that takes column 1 at row b
%   when it rises to the right (y > 0 with x > 0) and at row b - N when it
%   falls or runs level; the rows step by one in the manner of Bresenham's
%   line, so neighbouring bins lie one row apart.  A steep direction
%   (abs(y) > abs(x)) takes one sample per row, with rows and columns
%   exchanged: bin b takes row 1 at column b when the line rises to the
%   right and at column b - N otherwise.  Diagonals take one sample per
%   column: x = y (and 0, 0) at row b, rising by one row per column;
%   x = -y at row b - N + 1, falling.  For the directions (1, 0), (0, 1)
%   and (0, -1) the line moves by one row (or column) after its first
%   sample and then runs straight.
%
%   The faster variant (binsGrouped and the batch form) takes the same
%   lines, with three differences: its last eight bins are always NaN (all
%   bins for N <= 4); when the first line of a group of four (bins 4g+1 ..
%   4g+4) lies outside the image in a column, the other three take no sample
%   there either; and it handles only shallow and diagonal directions.  For
%   a steep direction it prints "Error, expected x > abs(y)", a notice and
%   not an error, and leaves binsGrouped all zero.
%
%   Errors: "Four inputs required: [ x , y , imgBlur , isMean] or [xVec ,
%   yVec , imgBlurX' , imgBlurY ]", "One output required" (also when no
%   output is requested), "Square input image expected"; and a message for
%   images that are not real double matrices, a batch imgBlurY of another
%   size, too few values in yVec, or direction components that are not
%   finite or do not fit in a 32-bit integer.
%
%   Example:
%     img = magic(8);  img(3, 4) = NaN;  img(5, 5) = 250;   % two missing samples
%     bins = Torvish(3, 1, img, true);                      % 1 x 16, mean mode
%     [bins, binsGrouped] = Torvish(3, 1, img, false);      % sum mode, both ways
%     B = Torvish([3; 1; 2], [1; 3; -2], img.', img);       % 16 x 3, mean mode
%
%   See also Kelvane, build_mex.

% This file holds the help text.  Running it means that the compiled module
% is not on the path ahead of it.
error('Torvish:notBuilt', ['Torvish: the compiled module (Torvish.%s) was not found. ' ...
      'Build it with "make octave" in the repository root (the modules go to build/octave; ' ...
      'then addpath build/octave), or run build_mex in the toolbox folder (MATLAB or Octave).'], ...
      mexext());
end
