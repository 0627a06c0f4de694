function [results, photograph] = kelvaneDemo(varargin)
%KELVANEDEMO  Recover camera-shake blur kernels from their power spectra with Kelvane.
%
%   kelvaneDemo
%   results = kelvaneDemo('name', value, ...)
%   [results, photograph] = kelvaneDemo(...)
%
%   Makes four blur kernels of the kinds met in camera shake (curved motion
%   strokes 9, 15, 19 and 25 pixels across), computes their exact power
%   spectra at N = 64 and N = 128, centred as Kelvane expects, and runs
%   Kelvane on each in its default mode ('hio-er') with many tries.  The
%   tries are ranked with rankKernels, which needs no knowledge of the true
%   kernel, and the best-ranked kernels are compared with the true one by
%   kernelRecoveryScore (normalised cross-correlation after the best shift
%   and 180-degree turn).  A kernel counts as recovered when its score is
%   at least 0.99.
%
%   One line per kernel and size gives the score of the best-ranked median
%   kernel (the result) and of the best-ranked last kernel, the rankKernels
%   score of the former, how many tries recovered the kernel, and the time
%   Kelvane took.  The pictures go to the output folder: one PNG per
%   kernel and size (<kernel>-N<N>.png) with, side by side under their
%   titles, the true kernel, the best-ranked last kernel and the best-ranked
%   median kernel (both aligned to the true one), enlarged, beside a label
%   with the kernel, its size, N and the scores; and overview.png with all
%   of them, one row each.  The kernels of a row are scaled to sum 1 and
%   shown on one intensity scale, black 0 to white at the row's largest
%   value, which the label states.  Each run first removes the pictures an
%   earlier run left in the output folder.  The demo ends with an error
%   when a kernel is not recovered.
%
%   Then the whole path on a real photograph: a photograph of python3-skimage
%   (coffee.png) is blurred by the 19-pixel stroke, cut from the larger
%   scene, with 1 % noise, in 8 bits; estimateKernel finds the kernel from
%   the blurred photograph alone and deblurImage removes the blur (each
%   colour channel).  One line gives the kernel's score, the PSNR of the
%   blurred and the deblurred photograph against the sharp one, and the
%   times; photograph.png shows the blurred, deblurred and sharp
%   photographs and the true and estimated kernels.
%
%   Options
%     'outputFolder'   where the pictures go (default out/demo under the
%                      current folder)
%     'numTries'       tries per Kelvane call (default 32)
%     'numIterations'  iterations per try (default 600: two hio-er periods)
%     'sizes'          spectrum sides N (default [64 128])
%     'photograph'     also deblur the photograph (default true)
%
%   Output
%     results  struct array, one element per kernel and size, with the
%              fields name, kernelSize, N, score, lastScore, fit,
%              recovered, numTries, seconds, picture.  With the
%              photograph, a second output: a struct with its score, PSNRs
%              (blurred, deblurred), seconds and picture.
%
%   Example:
%     addpath build/octave            % from the repository root
%     kelvaneDemo('sizes', 64)
%
%   See also Kelvane, rankKernels, kernelRecoveryScore, strokeKernel.

  options = struct('outputFolder', fullfile(pwd(), 'out', 'demo'), 'numTries', 32, ...
                   'numIterations', 600, 'sizes', [64 128], 'photograph', true);
  options = readOptions(options, varargin);
  threshold = 0.99;
  if ~exist(options.outputFolder, 'dir')
    mkdir(options.outputFolder);
  end
  kernels = demoKernels();
  removeEarlierOutput(options.outputFolder, {kernels.name});

  report = {};
  report{end + 1} = sprintf('Kelvane demo: %d kernels, mode hio-er, %d tries of %d iterations each', ...
                            numel(kernels), options.numTries, options.numIterations);
  report{end + 1} = ['score: correlation of the best-ranked median kernel with the true kernel, ' ...
                     'after the best shift and 180-degree turn (1 is perfect)'];
  report{end + 1} = ['last: the same for the best-ranked last kernel; fit: the rankKernels score ' ...
                     'of the best-ranked median kernel (0 is a perfect fit to the spectrum)'];
  report{end + 1} = sprintf('recovered by: the tries whose median kernel scores %.2f or more', threshold);
  report{end + 1} = '';
  report{end + 1} = sprintf('%-10s %4s %4s  %-7s %-7s %-8s  %-14s %8s', 'kernel', 'K', 'N', 'score', ...
                            'last', 'fit', 'recovered by', 'time');
  fprintf('%s\n', report{:});

  results = struct('name', {}, 'kernelSize', {}, 'N', {}, 'score', {}, 'lastScore', {}, ...
                   'fit', {}, 'recovered', {}, 'numTries', {}, 'seconds', {}, 'picture', {});
  overviewPanels = cell(0, 4);
  overviewTitles = cell(0, 4);
  caption = sprintf(['Kelvane, mode hio-er, %d tries of %d iterations; the tries ranked by rankKernels. ' ...
                     'score: correlation with the true kernel after the best shift and 180-degree turn ' ...
                     '(1 is perfect, %.2f or more counts as recovered); fit: the rankKernels score of the ' ...
                     'best-ranked median kernel (0 fits the spectrum exactly); recovered: the tries whose ' ...
                     'median kernel scores %.2f or more. Intensity: the kernels scaled to sum 1; those of ' ...
                     'a row on one scale, from black at 0 to white at the largest value of the three, ' ...
                     'as their label states.'], ...
                    options.numTries, options.numIterations, threshold, threshold);
  for i = 1:numel(kernels)
    k = kernels(i).kernel;
    K = size(k, 1);
    for N = options.sizes(:)'
      P = kernelPowerSpectrum(k, N);
      started = tic();
      [lastKernels, medianKernels] = Kelvane(P, K, options.numTries, options.numIterations);
      seconds = toc(started);
      [order, ~, medianOrder, medianFit] = rankKernels(P, lastKernels, medianKernels);

      medianScores = zeros(options.numTries, 1);
      for t = 1:options.numTries
        medianScores(t) = kernelRecoveryScore(k, medianKernels(:, :, t));
      end
      [lastScore, alignedLast, reference] = kernelRecoveryScore(k, lastKernels(:, :, order(1)));
      [score, alignedMedian] = kernelRecoveryScore(k, medianKernels(:, :, medianOrder(1)));
      recovered = sum(medianScores >= threshold);

      % One intensity scale for the row: every kernel scaled to sum 1.
      panels = cropTogether({reference, alignedLast, alignedMedian});
      panels = cellfun(@(p) max(p, 0) / sum(p(:)), panels, 'UniformOutput', false);
      white = max(cellfun(@(p) max(p(:)), panels));
      panels = cellfun(@(p) p / white, panels, 'UniformOutput', false);
      label = sprintf('%s\nK = %d, N = %d\nfit %.1e\n%d of %d tries\nrecovered\n\nblack 0\nwhite %.3g', ...
                      kernels(i).name, K, N, medianFit(1), recovered, options.numTries, white);
      titles = {'true kernel', sprintf('best-ranked last kernel\nscore %.4f', lastScore), ...
                sprintf('best-ranked median kernel\nscore %.4f', score)};
      picture = fullfile(options.outputFolder, sprintf('%s-N%d.png', kernels(i).name, N));
      zoom = max(4, floor(330 / size(panels{1}, 1)));
      writeLabelledPicture(picture, [{[]}, cellfun(@(p) kron(p, ones(zoom)), panels, 'UniformOutput', false)], ...
                           [{label}, titles], [sprintf('%s, K = %d, N = %d. ', kernels(i).name, K, N) caption]);
      overviewPanels(end + 1, :) = [{[]}, fitPanels(panels, 200)]; %#ok<AGROW>
      overviewTitles(end + 1, :) = [{label}, titles]; %#ok<AGROW>

      verdict = '';
      if ~(score >= threshold)
        verdict = '  NOT RECOVERED';
      end
      report{end + 1} = sprintf('%-10s %4d %4d  %-7.4f %-7.4f %-8.1e  %2d of %2d tries %6.1f s%s', ...
                                kernels(i).name, K, N, score, lastScore, medianFit(1), recovered, ...
                                options.numTries, seconds, verdict);
      fprintf('%s\n', report{end});
      results(end + 1) = struct('name', kernels(i).name, 'kernelSize', K, 'N', N, 'score', score, ...
                                'lastScore', lastScore, 'fit', medianFit(1), 'recovered', recovered, ...
                                'numTries', options.numTries, 'seconds', seconds, ...
                                'picture', picture); %#ok<AGROW>
    end
  end

  overview = fullfile(options.outputFolder, 'overview.png');
  writeLabelledPicture(overview, overviewPanels, overviewTitles, caption);
  scores = fullfile(options.outputFolder, 'scores.txt');
  file = fopen(scores, 'w');
  fprintf(file, '%s\n', report{:});
  fclose(file);
  fprintf('\nPictures in %s\n', options.outputFolder);
  fprintf('  <kernel>-N<N>.png  left to right: the kernel, N and scores; true kernel, best-ranked last kernel, best-ranked median kernel\n');
  fprintf('  overview.png       all of them, one row per kernel and N, in the order of the table\n');
  fprintf('  scores.txt         the table above\n');

  photograph = [];
  if options.photograph
    photograph = deblurPhotograph(options.outputFolder, kernels(3));
  end

  failed = ~([results.score] >= threshold);
  if any(failed)
    error('kelvaneDemo:notRecovered', '%d of %d kernels were not recovered (score below %.2f)', ...
          sum(failed), numel(results), threshold);
  end
  fprintf('All %d kernels recovered (score %.2f or more).\n', numel(results), threshold);
  if nargout == 0
    clear results;
  end
end

% The whole path on a real photograph: blurred, its kernel estimated from
% it alone, deblurred with that kernel.
function result = deblurPhotograph(folder, shake)
  file = '/usr/lib/python3/dist-packages/skimage/data/coffee.png';
  result = [];
  if ~exist(file, 'file')
    fprintf('\nNo photograph to deblur: %s is missing (Debian package python3-skimage).\n', file);
    return;
  end
  sharp = double(imread(file)) / 255;
  k = shake.kernel;
  K = size(k, 1);
  blurred = zeros(size(sharp, 1) - K + 1, size(sharp, 2) - K + 1, 3);
  randn('state', 19);
  for c = 1:3
    blurred(:, :, c) = conv2(sharp(:, :, c), k, 'valid') + 0.01 * randn(size(blurred(:, :, 1)));
  end
  blurred = uint8(round(255 * min(max(blurred, 0), 1)));
  h = floor(K / 2);
  sharp = sharp(h + 1:end - h, h + 1:end - h, :);

  started = tic();
  [kEst, info] = estimateKernel(blurred, K);
  estimateSeconds = toc(started);
  started = tic();
  deblurred = deblurImage(blurred, kEst);
  deblurSeconds = toc(started);
  score = kernelRecoveryScore(k, kEst);
  result = struct('score', score, 'psnrBlurred', bestShiftPsnr(blurred, sharp, K, []), ...
                  'psnrDeblurred', bestShiftPsnr(deblurred, sharp, K, centroidOffset(k)), ...
                  'seconds', estimateSeconds + deblurSeconds, ...
                  'picture', fullfile(folder, 'photograph.png'));
  fprintf(['\nA photograph (coffee.png, %d x %d, RGB), blurred by the %d-pixel %s stroke with 1 %% noise ' ...
           'in 8 bits:\n  kernel score %.3f; PSNR %.2f dB blurred, %.2f dB deblurred; estimateKernel %.1f s ' ...
           '(spectrum and Kelvane %.1f s, refinement %.1f s), deblurImage %.1f s\n'], size(blurred, 1), ...
          size(blurred, 2), K, shake.name, score, result.psnrBlurred, result.psnrDeblurred, ...
          estimateSeconds, info.seconds.spectrum + info.seconds.kelvane, info.seconds.refinement, ...
          deblurSeconds);
  zoom = floor(160 / K);
  showKernel = @(q) kron(q / max(q(:)), ones(zoom));
  panels = {double(blurred) / 255, double(deblurred) / 255, sharp; ...
            [], showKernel(k), showKernel(kEst)};
  titles = {sprintf('blurred (%.2f dB)', result.psnrBlurred), ...
            sprintf('deblurred with the estimated kernel (%.2f dB)', result.psnrDeblurred), 'sharp'; ...
            '', 'true kernel', sprintf('estimated kernel, score %.3f', score)};
  caption = sprintf(['coffee.png blurred by the %d-pixel %s stroke (cut from the larger scene, 1 %% noise, ' ...
                     '8 bits). estimateKernel saw only the blurred photograph and the kernel size; ' ...
                     'deblurImage deblurred each colour channel with its kernel. PSNR against the sharp ' ...
                     'photograph, a kernel width of border left out, at the best whole-pixel shift (the ' ...
                     'estimated kernel has its centroid at the centre). Kernels enlarged %d times, black 0 to ' ...
                     'white at their largest value.'], K, shake.name, zoom);
  writeLabelledPicture(result.picture, panels, titles, caption);
  fprintf('  photograph.png     blurred, deblurred and sharp photograph; true and estimated kernel\n');
end

% Curved strokes as a shaking hand draws them: the third column is the
% dwell, so the slower parts of the movement are brighter.
function kernels = demoKernels()
  kernels = struct('name', {}, 'kernel', {});
  kernels(end + 1) = struct('name', 'arc', ...
                            'kernel', strokeKernel(9, [2 6 1; 5 3.5 1.5; 8 4 1], 0));
  kernels(end + 1) = struct('name', 's-curve', ...
                            'kernel', strokeKernel(15, [2 12 1; 5 5 2; 10 9 1; 14 3 1.5], 0));
  kernels(end + 1) = struct('name', 'arch', ...
                            'kernel', strokeKernel(19, [3 15 1; 6 6 1; 11 3 2; 16 5 1; 17 9 0.8], 0));
  kernels(end + 1) = struct('name', 'zigzag', ...
                            'kernel', strokeKernel(25, [2 12 1; 9 4 2; 15 14 1; 23 6 1.5], 0));
end

% PSNR of an 8-bit image against the sharp one over the inner part, at the
% best whole-pixel shift within 2 pixels of +offset or -offset ([]: none).
function best = bestShiftPsnr(image, sharp, border, offset)
  shifts = [0 0];
  if ~isempty(offset)
    [dr, dc] = ndgrid(-2:2);
    shifts = unique([[dr(:) dc(:)] + offset; [dr(:) dc(:)] - offset], 'rows');
  end
  image = double(image) / 255;
  rows = border + 1:size(sharp, 1) - border;
  cols = border + 1:size(sharp, 2) - border;
  best = -Inf;
  for s = 1:size(shifts, 1)
    e = image(rows + shifts(s, 1), cols + shifts(s, 2), :) - sharp(rows, cols, :);
    best = max(best, 10 * log10(1 / mean(e(:) .^ 2)));
  end
end

% Where a kernel's centroid lies from its centre, to whole pixels.
function offset = centroidOffset(k)
  K = size(k, 1);
  [r, c] = ndgrid(1:K);
  offset = round([sum(r(:) .* k(:)), sum(c(:) .* k(:))] / sum(k(:)) - (floor(K / 2) + 1));
end

% The pictures and the table an earlier run wrote, so that a run with other
% sizes or fewer kernels leaves nothing stale beside its own.
function removeEarlierOutput(folder, names)
  listing = dir(fullfile(folder, '*.png'));
  for f = 1:numel(listing)
    file = listing(f).name;
    stem = regexprep(file, '-N\d+\.png$', '');
    if strcmp(file, 'overview.png') || (~strcmp(stem, file) && any(strcmp(stem, names)))
      delete(fullfile(folder, file));
    end
  end
  for stale = {'scores.txt', 'photograph.png'}
    if exist(fullfile(folder, stale{1}), 'file')
      delete(fullfile(folder, stale{1}));
    end
  end
end

function options = readOptions(options, args)
  if mod(numel(args), 2) ~= 0
    error('kelvaneDemo:options', 'options come in name/value pairs');
  end
  names = fieldnames(options);
  for i = 1:2:numel(args)
    match = strcmpi(names, args{i});
    if ~ischar(args{i}) || ~any(match)
      error('kelvaneDemo:options', 'Supported options: [outputFolder,numTries,numIterations,sizes,photograph]');
    end
    options.(names{match}) = args{i + 1};
  end
end

% The smallest square that holds every panel's content, with a margin of
% two pixels, cut from each: the panels share one canvas.
function panels = cropTogether(panels)
  content = false(size(panels{1}));
  for p = 1:numel(panels)
    content = content | panels{p} > 1e-3 * max(panels{p}(:));
  end
  [r, c] = find(content);
  if isempty(r)
    return;
  end
  r0 = max(1, min(r) - 2); r1 = min(size(content, 1), max(r) + 2);
  c0 = max(1, min(c) - 2); c1 = min(size(content, 2), max(c) + 2);
  side = max(r1 - r0, c1 - c0) + 1;
  for p = 1:numel(panels)
    square = zeros(side);
    cut = panels{p}(r0:r1, c0:c1);
    dr = floor((side - size(cut, 1)) / 2);
    dc = floor((side - size(cut, 2)) / 2);
    square(dr + 1:dr + size(cut, 1), dc + 1:dc + size(cut, 2)) = cut;
    panels{p} = square;
  end
end

% Panels enlarged to about `target` pixels and padded to exactly that.
function panels = fitPanels(panels, target)
  scale = max(1, floor(target / size(panels{1}, 1)));
  for p = 1:numel(panels)
    big = kron(panels{p}, ones(scale));
    padded = zeros(target);
    offset = floor((target - size(big, 1)) / 2);
    padded(offset + 1:offset + size(big, 1), offset + 1:offset + size(big, 2)) = big;
    panels{p} = padded;
  end
end

%!test
%! % A run at one size writes its pictures and removes those an earlier run
%! % at other sizes left, and nothing else.  Whether every kernel was
%! % recovered is not the point here.
%! folder = tempname();
%! mkdir(folder);
%! for stale = {'arc-N128.png', 'zigzag-N32.png', 'overview.png', 'scores.txt', 'mine.png', 'arc-N64-mine.png', ...
%!              'photograph.png'}
%!   fclose(fopen(fullfile(folder, stale{1}), 'w'));
%! end
%! try
%!   evalc('kelvaneDemo(''outputFolder'', folder, ''sizes'', 64, ''numTries'', 16, ''photograph'', false)');
%! catch err
%!   assert(err.identifier, 'kelvaneDemo:notRecovered');
%! end
%! listing = dir(folder);
%! names = sort({listing(~[listing.isdir]).name});
%! confirm_recursive_rmdir(false, 'local');
%! rmdir(folder, 's');
%! assert(names, sort({'arc-N64.png', 'arch-N64.png', 's-curve-N64.png', 'zigzag-N64.png', 'overview.png', ...
%!                     'scores.txt', 'mine.png', 'arc-N64-mine.png'}));
