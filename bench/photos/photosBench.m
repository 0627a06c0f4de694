function results = photosBench(varargin)
%PHOTOSBENCH  The whole path, blurred photograph to kernel and sharp image, on photographs split into a tuning half and a held-out half.
%   photosBench
%   results = photosBench('name', value, ...)
%
%   Every photograph python3-skimage ships, or those of four Debian
%   wallpaper packages (bench/README.md, "Photographs", says which and why),
%   is blurred by camera-shake strokes, random camera
%   paths, straight lines, defocus disks and Gaussians, and estimateKernel
%   gets the blurred image and a kernelSize, nothing else: tight (the
%   kernel's footprint + 2) or loose (its footprint x 1.5).  Conditions:
%     realistic  valid convolution (the photograph cut from a larger
%                scene), Gaussian noise of 1 % of the range, 8 bits (uint8);
%     noisy      the same with 3 % noise;
%     unblurred  no blur at all, 1 % noise, 8 bits, kernelSize 15.
%   Each photograph belongs to one half for good, by the rule in
%   bench/README.md: decide on the tuning half, check on the held-out one.
%   deblurImage deblurs with the estimated kernel and, for reference, with
%   the true one.  Per case:
%     score   kernelRecoveryScore of the estimated kernel (1 is perfect);
%     ratio   the squared error of the image deblurred with the estimate
%             over that with the true kernel, both against the sharp
%             photograph, a kernel's width of border left out, each at its
%             best whole-pixel shift near the true kernel's centroid offset;
%     gain    PSNR of the deblurred image (estimated kernel) minus that of
%             the blurred one, in dB; gainTrue the same with the true kernel;
%     verdict estimateKernel's verdict on its own result, when it gives one;
%     seconds estimateKernel's time.
%   Cases run in parallel octave-cli processes; summary.md in the output
%   folder holds the tables, results.mat every case, and a few pictures
%   (the worst case of each half, an unblurred case) are written.
%
%   Options
%     'outputFolder'     default out/photos under the current folder
%     'jobs'             parallel processes (default 6)
%     'halves'           {'tuning', 'held-out'} (default both)
%     'conditions'       default {'realistic', 'noisy', 'unblurred'}
%     'collections'      {'skimage'} (default), {'wallpapers'} (the
%                        photographs of four Debian wallpaper packages:
%                        scripts/install-deps.sh wallpapers), or both
%     'photos'           names to keep (default all of them)
%     'pictures'         write the pictures (default true)
%     'estimateOptions'  cell array of options for estimateKernel (default {})
%     'label'            a line for the top of summary.md
%     'path'             'core' (default: estimateKernel and deblurImage) or
%                        'reference' (the m-code they were ported from, in
%                        tests/photograph/reference: the same algorithm,
%                        several times slower)
%
%   Run by "make photos": 244 cases, about 5 minutes on six processes of
%   an idle machine, several times longer on a busy one; "make wallpapers":
%   545 cases, about 5 minutes more.

  options = struct('outputFolder', fullfile(pwd(), 'out', 'photos'), 'jobs', 6, ...
                   'halves', {{'tuning', 'held-out'}}, 'conditions', {{'realistic', 'noisy', 'unblurred'}}, ...
                   'photos', {{}}, 'pictures', true, 'estimateOptions', {{}}, 'label', '', ...
                   'caseHook', '', 'shard', 0, 'numShards', 1, 'path', 'core', 'collections', {{'skimage'}});
  for i = 1:2:numel(varargin)
    options.(varargin{i}) = varargin{i + 1};
  end
  if strcmp(options.path, 'reference')
    addpath(fullfile(fileparts(mfilename('fullpath')), '..', '..', 'tests', 'photograph', 'reference'));
  elseif ~strcmp(options.path, 'core')
    error('photosBench:path', 'path must be ''core'' or ''reference''');
  end
  % The toolbox's picture helper is private to it; the benchmark borrows it.
  addpath(fullfile(fileparts(which('estimateKernel')), 'private'));
  cases = benchCases(options);

  if options.shard > 0
    % A worker: its share of the cases, saved for the process that started it.
    mine = cases(options.shard:options.numShards:end);
    results = runCases(mine, options);
    save('-binary', fullfile(options.outputFolder, sprintf('shard-%d.mat', options.shard)), 'results');
    return;
  end

  prepareFolder(options.outputFolder);
  fprintf('photosBench: %d cases on %d processes\n', numel(cases), options.jobs);
  started = tic();
  results = runInParallel(cases, options);
  fprintf('photosBench: %.0f s in all\n', toc(started));
  save('-binary', fullfile(options.outputFolder, 'results.mat'), 'results');
  lines = [caseTable(results), {''}, summarise(results, options.label)];
  file = fopen(fullfile(options.outputFolder, 'summary.md'), 'w');
  fprintf(file, '%s\n', lines{:});
  fclose(file);
  fprintf('%s\n', lines{:});
  if options.pictures
    writePictures(results, cases, options);
  end
  fprintf('Summary and pictures in %s\n', options.outputFolder);
  if nargout == 0
    clear results;
  end
end

% ---- the cases -----------------------------------------------------------

% The photographs of a collection with their half, by the rule of
% bench/README.md: a photograph is held out when the first hex digit of the
% MD5 of its name is 8 or more.  The name is the file's name, or for the
% Plasma wallpapers (a folder of sizes each) the wallpaper's folder.
function photos = benchPhotos(collection)
  switch collection
    case 'skimage'
      names = {'astronaut.png', 'brick.png', 'camera.png', 'cell.png', 'chelsea.png', 'coffee.png', ...
               'coins.png', 'grass.png', 'gravel.png', 'hubble_deep_field.jpg', 'ihc.png', 'moon.png', ...
               'motorcycle_left.png', 'page.png', 'retina.jpg', 'rocket.jpg', 'text.png'};
      files = strcat([skimageData() '/'], names);
      shown = regexprep(names, '\.[a-z]+$', '');
    case 'wallpapers'
      % The photographs (no drawings or renders) of four Debian wallpaper
      % packages, each at the largest size it comes in.
      plasma = {'BytheWater', 'ColdRipple', 'ColorfulCups', 'DarkestHour', 'EveningGlow', 'FallenLeaf', ...
                'Grey', 'Kite', 'OneStandsOut', 'Path', 'summer_1am'};
      mate = {'Aqua.jpg', 'Blinds.jpg', 'Dune.jpg', 'FreshFlower.jpg', 'Garden.jpg', 'GreenMeadow.jpg', ...
              'LadyBird.jpg', 'RainDrops.jpg', 'Storm.jpg', 'TwoWings.jpg', 'Wood.jpg', 'YellowFlower.jpg'};
      lomiri = {'Bridge_by_Sander_Klootwijk.jpg', 'Dragonfly_by_Bolly.jpg', 'Picture_0B_by_freespace.jpg', ...
                'Picture_1A_by_freespace.jpg', 'Wine_by_Jakkub_Mede.jpg', 'aitzgorri_by_Aitzol_Berasategi.jpg', ...
                'analogpattern_by_Peter_Nerlich.jpg', 'free_by_Peter_Nerlich.jpg', ...
                'friends_by_Aitzol_Berasategi.jpg', 'greentock_by_Peter_Nerlich.jpg', ...
                'life_by_Aitzol_Berasategi.jpg', 'picosdeeuropa_by_Aitzol_Berasategi.jpg', ...
                'seeding_by_Clements_Engelhardt.jpg', 'sunset_by_Aitzol_Berasategi.jpg', ...
                'Kleiber_by_Lukas_Baubkus.jpg'};
      names = [plasma, mate, lomiri];
      files = [strcat('/usr/share/wallpapers/', plasma, '/contents/images/2560x1600.jpg'), ...
               strcat('/usr/share/backgrounds/mate/nature/', mate), strcat('/usr/share/backgrounds/', lomiri)];
      shown = regexprep(names, '(_by_.*)?\.jpg$', '');
      missing = files(cellfun(@(f) exist(f, 'file') ~= 2, files));
      if ~isempty(missing)
        error('photosBench:data', ['%d of the wallpaper photographs are missing (%s): ' ...
              'run "scripts/install-deps.sh wallpapers" as root'], numel(missing), missing{1});
      end
    otherwise
      error('photosBench:collection', 'the collections are ''skimage'' and ''wallpapers'', not ''%s''', ...
            collection);
  end
  photos = struct('file', files, 'name', shown, 'collection', collection, 'half', '');
  for p = 1:numel(photos)
    digest = hash('md5', names{p});
    if hex2dec(digest(1)) >= 8
      photos(p).half = 'held-out';
    else
      photos(p).half = 'tuning';
    end
  end
end

% The blurs, each on the square of its footprint (odd side).
function kernels = benchKernels()
  kernels = struct('name', {}, 'kernel', {});
  add = @(kernels, name, k) [kernels, struct('name', name, 'kernel', tightWindow(k))];
  % Camera-shake strokes: arcs, hooks and zigzags through a few points,
  % brighter where the hand moved slowly.
  kernels = add(kernels, 'arc', strokeKernel(9, [2 6 1; 5 3.5 1.5; 8 4 1], 0));
  kernels = add(kernels, 'hook', strokeKernel(13, [2 3 1; 6 10 1.5; 11 9 1; 12 4 0.8], 0));
  kernels = add(kernels, 's-curve', strokeKernel(17, [2 14 1; 6 4 2; 12 8 1; 16 3 1], 0));
  kernels = add(kernels, 'loop', strokeKernel(21, [3 4 1; 9 17 1.5; 15 9 1; 19 18 1], 0));
  kernels = add(kernels, 'zigzag', strokeKernel(25, [2 12 1; 9 4 2; 15 14 1; 23 6 1.5], 0));
  kernels = add(kernels, 'sweep', strokeKernel(31, [3 20 1; 10 6 2; 18 16 1; 24 8 1.5; 29 26 1], 0));
  % Random camera paths by another rule: a smooth random velocity with an
  % uneven speed, integrated over the exposure.
  extents = [11 15 19 23 27 29];
  for j = 1:numel(extents)
    kernels = add(kernels, sprintf('path%d', extents(j)), cameraPath(extents(j), 100 + j));
  end
  kernels = add(kernels, 'line11', lineKernel(11, 20));
  kernels = add(kernels, 'line23', lineKernel(23, 118));
  kernels = add(kernels, 'disk7', diskKernel(3.5));
  kernels = add(kernels, 'disk13', diskKernel(6.5));
  kernels = add(kernels, 'gauss11', gaussianKernel(1.4));
  kernels = add(kernels, 'gauss19', gaussianKernel(2.7));
end

function k = cameraPath(extent, seed)
  state = rand('state');
  rand('state', seed);
  t = linspace(0, 1, 4000)';
  velocity = zeros(numel(t), 2);
  for m = 1:4
    velocity = velocity + (rand(1, 2) - 0.5) ./ m .* sin(pi * m * t + 2 * pi * rand(1, 2));
  end
  velocity = velocity + (rand(1, 2) - 0.5);
  % The hand slows and speeds up: the time spent per stretch of path varies.
  speed = exp(0.7 * sin(2 * pi * (rand() + (1 + 2 * rand()) * t)));
  path = cumsum(velocity .* speed);
  rand('state', state);
  path = path - min(path);
  path = path * (extent - 3) / max(path(:)) + 2;
  k = accumarray(round(path(:, [2 1])), 1, [extent extent] + 2);
  g = exp(-(-2:2) .^ 2 / (2 * 0.5 ^ 2));
  k = conv2(g / sum(g), g / sum(g), k, 'same');
end

function k = lineKernel(len, degrees)
  side = len + 2;
  c = (side + 1) / 2;
  half = (len - 1) / 2;
  k = strokeKernel(side, [c - half * cosd(degrees), c - half * sind(degrees); ...
                          c + half * cosd(degrees), c + half * sind(degrees)], 0);
end

function k = diskKernel(radius)
  side = 2 * ceil(radius) + 1;
  n = 8;
  [cols, rows] = meshgrid(((1:n * side) - 0.5) / n - side / 2);
  inside = double(rows .^ 2 + cols .^ 2 <= radius ^ 2);
  k = squeeze(sum(sum(reshape(inside, n, side, n, side), 1), 3));
end

function k = gaussianKernel(sigma)
  x = -ceil(3 * sigma):ceil(3 * sigma);
  g = exp(-x .^ 2 / (2 * sigma ^ 2));
  k = g' * g;
end

% The kernel cut to the square of its footprint (pixels above a thousandth
% of its largest), odd-sided, normalised to sum 1.
function k = tightWindow(k)
  [r, c] = find(k > 1e-3 * max(k(:)));
  side = max(max(r) - min(r), max(c) - min(c)) + 1;
  side = side + 1 - mod(side, 2);
  centre = round([min(r) + max(r), min(c) + max(c)] / 2);
  h = (side - 1) / 2;
  big = zeros(size(k) + 2 * side);
  big(side + 1:side + size(k, 1), side + 1:side + size(k, 2)) = k;
  k = big(side + centre(1) - h:side + centre(1) + h, side + centre(2) - h:side + centre(2) + h);
  k(k <= 1e-3 * max(k(:))) = 0;
  k = k / sum(k(:));
end

% Each photograph takes six of the kernels, a different six for each of
% 18 photographs (7 and 5 share no factor with 18), each with a tight
% and a loose kernelSize (realistic), two of them tight at 3 % noise, and
% every third photograph is also run unblurred.
function cases = benchCases(options)
  kernels = benchKernels();
  nk = numel(kernels);
  cases = struct('id', {}, 'photo', {}, 'file', {}, 'collection', {}, 'half', {}, 'kernel', {}, ...
                 'kernelName', {}, 'K', {}, 'size', {}, 'condition', {});
  for collection = options.collections
    photos = benchPhotos(collection{1});
    first = numel(cases) + 1;
    for p = 1:numel(photos)
      for j = 0:5
        q = mod(7 * (p - 1) + 5 * j, nk) + 1;
        footprint = size(kernels(q).kernel, 1);
        loose = round(1.5 * footprint);
        loose = loose + 1 - mod(loose, 2);
        sizes = {'tight', footprint + 2; 'loose', loose};
        for s = 1:2
          cases(end + 1) = newCase(photos(p), kernels(q), sizes{s, 2}, sizes{s, 1}, 'realistic'); %#ok<AGROW>
        end
        if j < 2
          cases(end + 1) = newCase(photos(p), kernels(q), footprint + 2, 'tight', 'noisy'); %#ok<AGROW>
        end
      end
      if mod(p, 3) == 1
        cases(end + 1) = newCase(photos(p), struct('name', 'none', 'kernel', 1), 15, '-', 'unblurred'); %#ok<AGROW>
      end
    end
    % Case numbers (and so the seeds) of the skimage photographs from 1, of
    % the wallpapers from 1001.
    offset = 1000 * strcmp(collection{1}, 'wallpapers');
    for c = first:numel(cases)
      cases(c).id = offset + c - first + 1;
    end
  end
  keep = ismember({cases.half}, options.halves) & ismember({cases.condition}, options.conditions);
  if ~isempty(options.photos)
    [~, names, extensions] = cellfun(@fileparts, {cases.file}, 'UniformOutput', false);
    keep = keep & (ismember({cases.photo}, options.photos) | ismember(strcat(names, extensions), options.photos));
  end
  cases = cases(keep);
end

function c = newCase(photo, kernel, K, sizeName, condition)
  c = struct('id', 0, 'photo', photo.name, 'file', photo.file, 'collection', photo.collection, ...
             'half', photo.half, 'kernel', kernel.kernel, 'kernelName', kernel.name, 'K', K, ...
             'size', sizeName, 'condition', condition);
end

% ---- running them --------------------------------------------------------

function prepareFolder(folder)
  if exist(folder, 'dir')
    old = [dir(fullfile(folder, '*.png')); dir(fullfile(folder, 'shard-*'))];
    for f = 1:numel(old)
      delete(fullfile(folder, old(f).name));
    end
  else
    mkdir(folder);
  end
end

% Worker processes, each on every jobs-th case, one thread each (the
% machine is shared); their results are merged in case order.
function results = runInParallel(cases, options)
  jobs = max(1, min(options.jobs, numel(cases)));
  folders = unique({fileparts(which('estimateKernel')), fileparts(which('Kelvane')), ...
                    fileparts(mfilename('fullpath'))});
  paths = sprintf(' --path %s', folders{:});
  settings = sprintf('''outputFolder'', ''%s'', ''numShards'', %d, ''halves'', %s, ''conditions'', %s, ''photos'', %s, ''estimateOptions'', %s, ''path'', ''%s'', ''caseHook'', %s, ''collections'', %s', ...
                     options.outputFolder, jobs, cellText(options.halves), cellText(options.conditions), ...
                     cellText(options.photos), cellText(options.estimateOptions), options.path, ...
                     valueText(options.caseHook), cellText(options.collections));
  for shard = 1:jobs
    command = sprintf(['OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 octave-cli --norc --no-history ' ...
                       '--no-window-system%s --eval "photosBench(''shard'', %d, %s);" > %s 2>&1 &'], ...
                      paths, shard, settings, fullfile(options.outputFolder, sprintf('shard-%d.log', shard)));
    system(command);
  end
  done = false(1, jobs);
  while ~all(done)
    pause(2);
    for shard = find(~done)
      done(shard) = exist(fullfile(options.outputFolder, sprintf('shard-%d.mat', shard)), 'file') == 2;
    end
  end
  pause(1);
  parts = cell(1, jobs);
  for shard = 1:jobs
    loaded = load(fullfile(options.outputFolder, sprintf('shard-%d.mat', shard)));
    parts{shard} = loaded.results;
  end
  results = [parts{:}];
  [~, order] = sort([results.id]);
  results = results(order);
end

function text = cellText(c)
  parts = cellfun(@valueText, c, 'UniformOutput', false);
  text = ['{' strjoin(parts, ', ') '}'];
end

function text = valueText(v)
  if ischar(v)
    text = ['''' strrep(v, '''', '''''') ''''];
  elseif islogical(v) && isscalar(v)
    text = mat2str(v);
  else
    text = mat2str(v, 17);
  end
end

function results = runCases(cases, options)
  results = struct('id', {}, 'photo', {}, 'collection', {}, 'half', {}, 'kernel', {}, 'K', {}, 'size', {}, ...
                   'condition', {}, 'score', {}, 'ratio', {}, 'gain', {}, 'gainTrue', {}, ...
                   'verdict', {}, 'confidence', {}, 'seconds', {}, 'diagnostics', {}, 'extra', {});
  for c = 1:numel(cases)
    try
      results(end + 1) = runCase(cases(c), options); %#ok<AGROW>
      fprintf('case %d: %s %s K %d %s: score %.3f ratio %.2f\n', cases(c).id, cases(c).photo, ...
              cases(c).kernelName, cases(c).K, cases(c).condition, results(end).score, results(end).ratio);
    catch err
      fprintf(2, 'case %d (%s, %s, K %d, %s) failed: %s\n', cases(c).id, cases(c).photo, ...
              cases(c).kernelName, cases(c).K, cases(c).condition, err.message);
    end
  end
end

function [r, pictures] = runCase(c, options)
  sharp = readPhoto(c.file, c.collection);
  k = c.kernel;
  Kt = size(k, 1);
  h = floor(Kt / 2);
  % A sharp region of at most 384 x 384 pixels once blurred, at the
  % photograph's centre: the size keeps the benchmark affordable.
  side = min(size(sharp), 384 + Kt - 1);
  first = floor((size(sharp) - side) / 2) + 1;
  sharp = sharp(first(1):first(1) + side(1) - 1, first(2):first(2) + side(2) - 1);
  randn('state', c.id);
  noise = 0.01;
  if strcmp(c.condition, 'noisy')
    noise = 0.03;
  end
  blurred = conv2(sharp, k, 'valid') + noise * randn(size(sharp) - Kt + 1);
  input = uint8(round(255 * min(max(blurred, 0), 1)));
  blurred = double(input) / 255;
  reference = sharp(h + 1:end - (Kt - 1 - h), h + 1:end - (Kt - 1 - h));
  warningState = warning('off', 'all');
  started = tic();
  estimate = @estimateKernel;
  deblur = @deblurImage;
  if strcmp(options.path, 'reference')
    estimate = @estimateKernelReference;
    deblur = @deblurImageReference;
  end
  [kEst, info] = estimate(input, c.K, 'seed', c.id, options.estimateOptions{:});
  seconds = toc(started);
  warning(warningState);
  withEstimate = double(deblur(input, kEst)) / 255;
  withTrue = double(deblur(input, k)) / 255;
  border = max(c.K, Kt);
  sseEst = bestShiftSse(withEstimate, reference, border, centroidOffset(k));
  sseTrue = bestShiftSse(withTrue, reference, border, [0 0]);
  sseBlurred = bestShiftSse(blurred, reference, border, []);
  pixels = (size(reference, 1) - 2 * border) * (size(reference, 2) - 2 * border);
  psnr = @(sse) 10 * log10(pixels / sse);
  verdict = '';
  confidence = NaN;
  diagnostics = struct();
  if isfield(info, 'diagnostics')
    diagnostics = info.diagnostics;
  end
  if isfield(info, 'verdict')
    verdict = info.verdict;
    confidence = info.confidence;
  end
  extra = struct();
  if ~isempty(options.caseHook)
    % A study's own figures of the case, from what a user would have.
    extra = feval(options.caseHook, input, c.K, kEst, info, c.id, withEstimate, k);
  end
  r = struct('id', c.id, 'photo', c.photo, 'collection', c.collection, 'half', c.half, ...
             'kernel', c.kernelName, 'K', c.K, 'size', c.size, 'condition', c.condition, ...
             'score', kernelRecoveryScore(k, kEst), 'ratio', sseEst / sseTrue, ...
             'gain', psnr(sseEst) - psnr(sseBlurred), 'gainTrue', psnr(sseTrue) - psnr(sseBlurred), ...
             'verdict', verdict, 'confidence', confidence, 'seconds', seconds, 'diagnostics', diagnostics, ...
             'extra', extra);
  pictures = struct('blurred', blurred, 'withEstimate', withEstimate, 'withTrue', withTrue, 'k', k, ...
                    'kEst', kEst);
end

function folder = skimageData()
  folder = '/usr/lib/python3/dist-packages/skimage/data';
  if ~exist(fullfile(folder, 'camera.png'), 'file')
    error('photosBench:data', ['the photographs of python3-skimage are missing (%s): ' ...
          'run "make deps" as root'], folder);
  end
end

% Gray on [0, 1].  The two skimage photographs larger than 800 pixels a
% side are halved by 2 x 2 means; a wallpaper is reduced by f x f means,
% f the whole number that brings its shorter side between 512 and 1023.
function x = readPhoto(file, collection)
  x = double(imread(file)) / 255;
  if size(x, 3) == 3
    x = 0.299 * x(:, :, 1) + 0.587 * x(:, :, 2) + 0.114 * x(:, :, 3);
  end
  if strcmp(collection, 'wallpapers')
    f = max(1, floor(min(size(x)) / 512));
    H = f * floor(size(x, 1) / f);
    W = f * floor(size(x, 2) / f);
    x = reshape(sum(reshape(x(1:H, 1:W), f, H / f, W), 1), H / f, W);
    x = reshape(sum(reshape(x.', f, W / f, H / f), 1), W / f, H / f).' / f ^ 2;
  elseif min(size(x)) > 800
    % Summed in this order, as the recorded figures of these two were made.
    H = 2 * floor(size(x, 1) / 2);
    W = 2 * floor(size(x, 2) / 2);
    x = (x(1:2:H, 1:2:W) + x(2:2:H, 1:2:W) + x(1:2:H, 2:2:W) + x(2:2:H, 2:2:W)) / 4;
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

% ---- the report ----------------------------------------------------------

function lines = caseTable(results)
  header = sprintf('| %-8s | %-17s | %-8s | %2s | %-5s | %-9s | %5s | %6s | %6s | %6s | %-10s | %5s |', ...
                   'half', 'photo', 'kernel', 'K', 'size', 'condition', 'score', 'ratio', 'gain', ...
                   'true', 'verdict', 'time');
  lines = {header, regexprep(regexprep(header, '[^|]', '-'), '^.|.$', '|')};
  for r = results
    lines{end + 1} = sprintf('| %-8s | %-17s | %-8s | %2d | %-5s | %-9s | %5.3f | %6.2f | %+6.2f | %+6.2f | %-10s | %4.1fs |', ...
                             r.half, r.photo, r.kernel, r.K, r.size, r.condition, r.score, r.ratio, ...
                             r.gain, r.gainTrue, r.verdict, r.seconds); %#ok<AGROW>
  end
end

function summary = summarise(results, label)
  summary = {};
  if ~isempty(label)
    summary{end + 1} = label;
    summary{end + 1} = '';
  end
  summary{end + 1} = '| half | condition | size | cases | median score | ratio <= 2 | ratio <= 3 | median ratio | median gain (true) | median time |';
  summary{end + 1} = '|---|---|---|---|---|---|---|---|---|---|';
  [groups, groupNames] = halvesOf(results);
  for g = 1:numel(groups)
    for condition = {'realistic', 'noisy'}
      for sizeName = {'tight', 'loose', 'both'}
        r = results(groups{g} & strcmp({results.condition}, condition{1}));
        if ~strcmp(sizeName{1}, 'both')
          r = r(strcmp({r.size}, sizeName{1}));
        end
        if isempty(r)
          continue;
        end
        summary{end + 1} = sprintf('| %s | %s | %s | %d | %.3f | %d (%.0f %%) | %d (%.0f %%) | %.2f | %+.1f dB (%+.1f dB) | %.1f s |', ...
                                   groupNames{g}, condition{1}, sizeName{1}, numel(r), median([r.score]), ...
                                   sum([r.ratio] <= 2), 100 * mean([r.ratio] <= 2), sum([r.ratio] <= 3), ...
                                   100 * mean([r.ratio] <= 3), median([r.ratio]), median([r.gain]), ...
                                   median([r.gainTrue]), median([r.seconds])); %#ok<AGROW>
      end
    end
  end
  % Unblurred photographs: the deblurred image against the input.
  r = results(strcmp({results.condition}, 'unblurred'));
  if ~isempty(r)
    summary{end + 1} = '';
    summary{end + 1} = '| unblurred | half | gain | verdict |';
    summary{end + 1} = '|---|---|---|---|';
    for u = r
      summary{end + 1} = sprintf('| %s | %s | %+.2f dB | %s |', u.photo, u.half, u.gain, u.verdict); %#ok<AGROW>
    end
  end
  % The verdict as a detector of failures, blurred cases only.
  blurredCases = results(~strcmp({results.condition}, 'unblurred'));
  if ~isempty(blurredCases) && any(~cellfun(@isempty, {blurredCases.verdict}))
    summary{end + 1} = '';
    summary{end + 1} = '| half | condition | failures (ratio > 3) flagged | good (ratio <= 2) flagged |';
    summary{end + 1} = '|---|---|---|---|';
    [groups, groupNames] = halvesOf(blurredCases);
    for g = 1:numel(groups)
      for condition = {'realistic', 'noisy'}
        r = blurredCases(groups{g} & strcmp({blurredCases.condition}, condition{1}));
        if isempty(r)
          continue;
        end
        flagged = ~strcmp({r.verdict}, 'good');
        bad = [r.ratio] > 3;
        good = [r.ratio] <= 2;
        summary{end + 1} = sprintf('| %s | %s | %d of %d | %d of %d |', groupNames{g}, condition{1}, ...
                                   sum(flagged & bad), sum(bad), sum(flagged & good), sum(good)); %#ok<AGROW>
      end
    end
  end
end

% The halves of each collection in the results, as masks and names: the
% skimage photographs' halves by their own names, the wallpapers' with
% theirs added.
function [groups, names] = halvesOf(results)
  groups = {};
  names = {};
  for collection = {'skimage', 'wallpapers'}
    for half = {'tuning', 'held-out'}
      mask = strcmp({results.collection}, collection{1}) & strcmp({results.half}, half{1});
      if any(mask)
        groups{end + 1} = mask; %#ok<AGROW>
        names{end + 1} = half{1}; %#ok<AGROW>
        if ~strcmp(collection{1}, 'skimage')
          names{end} = sprintf('%s (%s)', half{1}, collection{1});
        end
      end
    end
  end
end

% The worst realistic case of each half (of each collection) and the first
% unblurred one, run again here (every case is seeded) for its images.
function writePictures(results, cases, options)
  picks = [];
  groups = halvesOf(results);
  for g = 1:numel(groups)
    r = results(groups{g} & strcmp({results.condition}, 'realistic'));
    if ~isempty(r)
      [~, worst] = max([r.ratio]);
      picks(end + 1) = r(worst).id; %#ok<AGROW>
    end
  end
  r = results(strcmp({results.condition}, 'unblurred'));
  if ~isempty(r)
    picks(end + 1) = r(1).id;
  end
  for id = picks
    [r, p] = runCase(cases([cases.id] == id), options);
    clip = @(x) min(max(x, 0), 1);
    scale = max(4, floor(160 / max(size(p.k, 1), size(p.kEst, 1))));
    showKernel = @(q) kron(q / max(q(:)), ones(scale));
    panels = {clip(p.blurred), clip(p.withEstimate), clip(p.withTrue), showKernel(p.k), showKernel(p.kEst)};
    inputTitle = 'blurred';
    if strcmp(r.condition, 'unblurred')
      inputTitle = 'input (not blurred)';
    end
    % Each figure on a line of its own, so that no title breaks inside one.
    titles = {inputTitle, {'deblurred, estimated kernel', sprintf('(%+.2f dB)', r.gain)}, ...
              {'deblurred, true kernel', sprintf('(%+.2f dB)', r.gainTrue)}, 'true kernel', ...
              {'estimated kernel', sprintf('(score %.3f)', r.score)}};
    blur = [r.kernel ' kernel'];
    sizeText = sprintf('kernelSize %d (%s)', r.K, r.size);
    if strcmp(r.condition, 'unblurred')
      blur = 'no blur';
      sizeText = sprintf('kernelSize %d', r.K);
    end
    caption = sprintf(['%s half: %s, %s, %s, %s: error ratio %.2f, verdict "%s". ' ...
                       'Kernels enlarged %d times, each scaled to its maximum.'], r.half, r.photo, blur, ...
                      sizeText, r.condition, r.ratio, r.verdict, scale);
    writeLabelledPicture(fullfile(options.outputFolder, sprintf('%s-%s-%s-%s.png', r.half, r.photo, ...
                                                                r.kernel, r.condition)), panels, titles, caption);
  end
end
