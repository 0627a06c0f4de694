function results = photosBench(varargin)
%PHOTOSBENCH  The whole path, blurred photograph to kernel and sharp image, measured on real photographs.
%   photosBench
%   results = photosBench('name', value, ...)
%
%   Photographs shipped by Debian's python3-skimage (its skimage/data
%   folder) are blurred by six camera-shake kernels of 9 to 31 pixels drawn
%   with strokeKernel, in two conditions:
%     circular   circular convolution, no noise (double);
%     realistic  valid convolution (the photograph cut from a larger
%                scene), Gaussian noise of 1 % of the range, quantised to
%                8 bits (passed as uint8).
%   For each case estimateKernel gets the blurred image and the kernel
%   size, nothing else, and deblurImage deblurs with the estimated kernel
%   and, for reference, with the true one.  Per case:
%     score   kernelRecoveryScore of the estimated kernel (1 is perfect);
%     ratio   error ratio: the squared error of the image deblurred with
%             the estimated kernel over that with the true kernel, both
%             against the sharp photograph, a kernel's width of border
%             left out, each at its best whole-pixel shift (a kernel is
%             only known up to a shift: the estimated one has its centroid
%             at the centre, the true one need not, so the shifts searched
%             are those within 2 pixels of the true kernel's centroid
%             offset, either way);
%     gain    PSNR of the deblurred image (estimated kernel) minus PSNR of
%             the blurred one, in dB; gainTrue the same with the true kernel;
%     seconds estimateKernel's time, and deblurImage's.
%   Pictures go to out/photos/ (cleared first): per case the blurred image,
%   the two deblurred ones and the two kernels, labelled; summary.md holds
%   the table and the summary.
%
%   Options
%     'outputFolder'  default out/photos under the current folder
%     'photos'        cell array of file names in skimage/data (default
%                     camera, astronaut, coffee, chelsea)
%     'conditions'    default {'circular', 'realistic'}
%     'kernels'       indices of the six kernels to run (default 1:6)
%     'pictures'      write the pictures (default true)
%     'estimateOptions'  cell array of options for estimateKernel (default {})
%
%   Run by "make photos"; it takes about ten minutes.

  options = struct('outputFolder', fullfile(pwd(), 'out', 'photos'), ...
                   'photos', {{'camera.png', 'astronaut.png', 'coffee.png', 'chelsea.png'}}, ...
                   'conditions', {{'circular', 'realistic'}}, 'kernels', 1:6, 'pictures', true, ...
                   'estimateOptions', {{}});
  for i = 1:2:numel(varargin)
    options.(varargin{i}) = varargin{i + 1};
  end
  % The toolbox's picture helper is private to it; the benchmark borrows it.
  addpath(fullfile(fileparts(which('estimateKernel')), 'private'));
  dataFolder = skimageData();
  if exist(options.outputFolder, 'dir')
    old = dir(fullfile(options.outputFolder, '*.png'));
    for f = 1:numel(old)
      delete(fullfile(options.outputFolder, old(f).name));
    end
  else
    mkdir(options.outputFolder);
  end

  kernels = benchKernels();
  kernels = kernels(options.kernels);
  results = struct('photo', {}, 'kernel', {}, 'K', {}, 'condition', {}, 'score', {}, 'ratio', {}, ...
                   'gain', {}, 'gainTrue', {}, 'seconds', {}, 'deblurSeconds', {}, 'stages', {});
  header = sprintf('| %-10s | %-7s | %2s | %-9s | %5s | %5s | %6s | %6s | %6s |', 'photo', 'kernel', 'K', ...
                   'condition', 'score', 'ratio', 'gain', 'true', 'time');
  lines = {header, regexprep(regexprep(header, '[^|]', '-'), '^.|.$', '|')};
  fprintf('%s\n', lines{:});
  randn('state', 14);
  for p = 1:numel(options.photos)
    [sharp, photoName] = readPhoto(fullfile(dataFolder, options.photos{p}));
    for q = 1:numel(kernels)
      k = kernels(q).kernel;
      K = size(k, 1);
      for c = 1:numel(options.conditions)
        condition = options.conditions{c};
        [blurred, reference, input] = blurPhoto(sharp, k, condition);
        [kEst, info] = estimateKernel(input, K, options.estimateOptions{:});
        started = tic();
        withEstimate = double(deblurImage(input, kEst)) / scaleOf(input);
        deblurSeconds = toc(started);
        withTrue = double(deblurImage(input, k)) / scaleOf(input);
        border = K;
        sseEst = bestShiftSse(withEstimate, reference, border, centroidOffset(k));
        sseTrue = bestShiftSse(withTrue, reference, border, [0 0]);
        sseBlurred = bestShiftSse(blurred, reference, border, []);
        pixels = (size(reference, 1) - 2 * border) * (size(reference, 2) - 2 * border);
        psnr = @(sse) 10 * log10(pixels / sse);
        r = struct('photo', photoName, 'kernel', kernels(q).name, 'K', K, 'condition', condition, ...
                   'score', kernelRecoveryScore(k, kEst), 'ratio', sseEst / sseTrue, ...
                   'gain', psnr(sseEst) - psnr(sseBlurred), 'gainTrue', psnr(sseTrue) - psnr(sseBlurred), ...
                   'seconds', info.seconds.total, 'deblurSeconds', deblurSeconds, 'stages', info.seconds);
        results(end + 1) = r; %#ok<AGROW>
        lines{end + 1} = sprintf('| %-10s | %-7s | %2d | %-9s | %5.3f | %5.2f | %+6.2f | %+6.2f | %5.1fs |', ...
                                 photoName, r.kernel, K, condition, r.score, r.ratio, r.gain, r.gainTrue, ...
                                 r.seconds + r.deblurSeconds); %#ok<AGROW>
        fprintf('%s\n', lines{end});
        if options.pictures
          writeCasePicture(options.outputFolder, r, blurred, withEstimate, withTrue, k, kEst);
        end
      end
    end
  end

  summary = summarise(results);
  fprintf('\n%s\n', summary{:});
  file = fopen(fullfile(options.outputFolder, 'summary.md'), 'w');
  fprintf(file, '%s\n', lines{:});
  fprintf(file, '\n%s\n', summary{:});
  fclose(file);
  fprintf('Pictures and summary.md in %s\n', options.outputFolder);
  if nargout == 0
    clear results;
  end
end

function folder = skimageData()
  folder = '/usr/lib/python3/dist-packages/skimage/data';
  if ~exist(fullfile(folder, 'camera.png'), 'file')
    error('photosBench:data', ['the photographs of python3-skimage are missing (%s): ' ...
          'run "make deps" as root'], folder);
  end
end

% Camera-shake strokes from 9 to 31 pixels: arcs, hooks and zigzags, the
% dwell (third column) brighter where the hand moved slowly.
function kernels = benchKernels()
  kernels = struct('name', {}, 'kernel', {});
  kernels(end + 1) = struct('name', 'arc', 'kernel', strokeKernel(9, [2 6 1; 5 3.5 1.5; 8 4 1], 0));
  kernels(end + 1) = struct('name', 'hook', 'kernel', strokeKernel(13, [2 3 1; 6 10 1.5; 11 9 1; 12 4 0.8], 0));
  kernels(end + 1) = struct('name', 's-curve', 'kernel', strokeKernel(17, [2 14 1; 6 4 2; 12 8 1; 16 3 1], 0));
  kernels(end + 1) = struct('name', 'loop', 'kernel', strokeKernel(21, [3 4 1; 9 17 1.5; 15 9 1; 19 18 1], 0));
  kernels(end + 1) = struct('name', 'zigzag', 'kernel', strokeKernel(25, [2 12 1; 9 4 2; 15 14 1; 23 6 1.5], 0));
  kernels(end + 1) = struct('name', 'sweep', 'kernel', strokeKernel(31, [3 20 1; 10 6 2; 18 16 1; 24 8 1.5; 29 26 1], 0));
end

function [x, name] = readPhoto(file)
  x = double(imread(file)) / 255;
  if size(x, 3) == 3
    x = 0.299 * x(:, :, 1) + 0.587 * x(:, :, 2) + 0.114 * x(:, :, 3);
  end
  [~, name] = fileparts(file);
end

% blurred: the blurred image on the [0, 1] scale; reference: the sharp
% pixels it shows; input: what estimateKernel and deblurImage get.
function [blurred, reference, input] = blurPhoto(sharp, k, condition)
  K = size(k, 1);
  h = floor(K / 2);
  switch condition
    case 'circular'
      [H, W] = size(sharp);
      image = zeros(H, W);
      image(1:K, 1:K) = k;
      blurred = real(ifft2(fft2(sharp) .* fft2(circshift(image, [-h -h]))));
      reference = sharp;
      input = blurred;
    case 'realistic'
      blurred = conv2(sharp, k, 'valid');
      blurred = blurred + 0.01 * randn(size(blurred));
      input = uint8(round(255 * min(max(blurred, 0), 1)));
      blurred = double(input) / 255;
      reference = sharp(h + 1:end - (K - 1 - h), h + 1:end - (K - 1 - h));
    otherwise
      error('photosBench:condition', 'conditions are circular and realistic');
  end
end

function s = scaleOf(image)
  if isa(image, 'uint8')
    s = 255;
  else
    s = 1;
  end
end

% The squared error against the reference over the interior (border
% pixels left out), at the best whole-pixel shift within 2 pixels of
% +offset or -offset (offset [] for no shift at all).
function best = bestShiftSse(image, reference, border, offset)
  if isempty(offset)
    shifts = [0 0];
  else
    [dr, dc] = ndgrid(-2:2);
    near = [dr(:), dc(:)];
    shifts = unique([near + offset; near - offset], 'rows');
  end
  best = Inf;
  [H, W] = size(reference);
  rows = border + 1:H - border;
  cols = border + 1:W - border;
  for s = 1:size(shifts, 1)
    e = image(rows + shifts(s, 1), cols + shifts(s, 2)) - reference(rows, cols);
    best = min(best, sum(e(:) .^ 2));
  end
end

% Where the true kernel's centroid lies from its centre, to whole pixels.
function offset = centroidOffset(k)
  K = size(k, 1);
  [r, c] = ndgrid(1:K);
  offset = round([sum(r(:) .* k(:)), sum(c(:) .* k(:))] / sum(k(:)) - (floor(K / 2) + 1));
end

function summary = summarise(results)
  summary = {};
  for condition = unique({results.condition})
    r = results(strcmp({results.condition}, condition{1}));
    summary{end + 1} = sprintf(['%s (%d cases): median score %.3f (min %.3f); error ratio <= 2 in %d of %d ' ...
                                '(%.0f %%), <= 3 in %d; median ratio %.2f; median PSNR gain %+.2f dB ' ...
                                '(true kernel %+.2f dB); median time %.1f s (estimateKernel), max %.1f s'], ...
                               condition{1}, numel(r), median([r.score]), min([r.score]), ...
                               sum([r.ratio] <= 2), numel(r), 100 * mean([r.ratio] <= 2), ...
                               sum([r.ratio] <= 3), median([r.ratio]), median([r.gain]), ...
                               median([r.gainTrue]), median([r.seconds]), max([r.seconds])); %#ok<AGROW>
  end
end

function writeCasePicture(folder, r, blurred, withEstimate, withTrue, k, kEst)
  clip = @(x) min(max(x, 0), 1);
  scale = max(4, floor(160 / size(k, 1)));
  showKernel = @(q) kron(q / max(q(:)), ones(scale));
  panels = {clip(blurred), clip(withEstimate), clip(withTrue), showKernel(k), showKernel(kEst)};
  titles = {'blurred', sprintf('deblurred, estimated kernel (%+.2f dB)', r.gain), ...
            sprintf('deblurred, true kernel (%+.2f dB)', r.gainTrue), 'true kernel', ...
            sprintf('estimated kernel (score %.3f)', r.score)};
  caption = sprintf(['%s, %s kernel (%d pixels), %s: error ratio %.2f, estimateKernel %.1f s. ' ...
                     'Kernels enlarged %d times, each scaled to its maximum.'], r.photo, r.kernel, r.K, ...
                    r.condition, r.ratio, r.seconds, scale);
  writeLabelledPicture(fullfile(folder, sprintf('%s-%s-%s.png', r.photo, r.kernel, r.condition)), ...
                       panels, titles, caption);
end
