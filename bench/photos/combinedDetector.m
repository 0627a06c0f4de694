function out = combinedDetector(results, varargin)
%COMBINEDDETECTOR  A logistic combination of an estimate's figures as a detector of failures, cross-validated by photograph.
%   out = combinedDetector(results)
%   out = combinedDetector(results, name, value, ...)
%
%   results: photosBench's results (or the file results.mat).  Realistic
%   cases of the tuning halves (both collections) are the training set;
%   a failure is a ratio above 3, a good result 2 or less.  The figures: the
%   verdict's (log of the spectrum error over no blur's, log spread, edge
%   mass, log of the held-back error over no blur's), log of no blur's
%   spectrum and held-back errors, log kernelSize, log of spread over
%   kernelSize^2, and every numeric field of results.extra (a caseHook's,
%   e.g. combinedFeatures; those of scale, such as noiseSigma, contrast or
%   thickness, as logs).  A logistic regression on the standardised figures (a
%   ridge of 'ridge' on the weights) is fitted with one photograph left out
%   at a time and scores it; from the pooled scores: the area under the
%   curve, and the failures flagged at the threshold that flags at most
%   10 % of the good, alone and with today's verdict (flagged by either),
%   by collection (today's verdict from the diagnostics and the limits of
%   VerdictLimits).  Also with the threshold set on each fold's training
%   photographs only.
%   'model' 'tree': a classification tree in place of the logistic
%   regression ('depth', default 2; 'minLeaf', default 10 cases), scored by
%   its leaf's share of failures.
%   'model' 'limits': two limits beside today's four, the effective pixels
%   over kernelSize^2 (fewer: small for its window) and the mass outside
%   the largest piece (results.extra.fragOutside, combinedFeatures'),
%   chosen in each fold on its training photographs (the most failures
%   flagged with at most 'share', default 0.1, of their good) and applied
%   to the left-out photograph; then the limits fixed by the benchmark's
%   rule (0.035, 0.5) on every half.
%   Options: 'features' (names to use; default all), 'ridge' (default 1),
%   'fit' (true: fit on every training case and print the weights per
%   standard deviation, with each figure's mean and standard deviation; a
%   tree, its splits), 'heldOut' (true: score the held-out halves with the
%   model fitted on the tuning halves, its threshold at 10 % of their good,
%   and report), 'quiet' (true: print only what 'fit' and 'heldOut' ask).

  options = struct('features', {{}}, 'ridge', 1, 'model', 'logistic', 'share', 0.1, 'depth', 2, ...
                   'minLeaf', 10, 'fit', false, 'heldOut', false, 'quiet', false);
  for i = 1:2:numel(varargin)
    options.(varargin{i}) = varargin{i + 1};
  end
  if ischar(results)
    loaded = load(results);
    results = loaded.results;
  end
  r = results(strcmp({results.condition}, 'realistic'));
  if strcmp(options.model, 'limits')
    out = limitsDetector(r, options.share);
    return;
  end
  [X, names] = figures(r);
  if ~isempty(options.features)
    keep = ismember(names, options.features);
    X = X(:, keep);
    names = names(keep);
  end
  bad = [r.ratio] > 3;
  good = [r.ratio] <= 2;
  flaggedNow = todaysVerdict(r);
  tuning = strcmp({r.half}, 'tuning');
  photos = strcat({r.collection}, '/', {r.photo});

  use = tuning & (bad | good);
  idx = find(use);
  y = double(bad(idx))';
  Xt = X(idx, :);
  groups = photos(idx);
  list = unique(groups);
  score = NaN(numel(idx), 1);
  foldFlag = false(numel(idx), 1);
  for g = 1:numel(list)
    test = strcmp(groups, list{g});
    if strcmp(options.model, 'tree')
      tree = fitTree(Xt(~test, :), y(~test), options.depth, options.minLeaf);
      score(test) = treeScore(tree, Xt(test, :));
      train = treeScore(tree, Xt(~test, :));
    else
      [w, mu, sd] = fitLogistic(Xt(~test, :), y(~test), options.ridge);
      score(test) = ((Xt(test, :) - mu) ./ sd) * w(2:end) + w(1);
      train = ((Xt(~test, :) - mu) ./ sd) * w(2:end) + w(1);
    end
    trainGood = sort(train(y(~test) == 0), 'descend');
    t = trainGood(floor(0.1 * numel(trainGood)) + 1);
    foldFlag(test) = score(test) > t;
  end
  now = flaggedNow(idx)';
  coll = {r(idx).collection}';
  out = struct('names', {names}, 'score', score, 'y', y, 'auc', auc(score(y == 1), score(y == 0)));
  if ~options.quiet
    fprintf('| figure alone (tuning halves) | AUC | failures flagged (good <= 10 %%) |\n|---|---|---|\n');
    for n = 1:numel(names)
      v = Xt(:, n);
      a = auc(v(y == 1), v(y == 0));
      sgn = 1;
      if a < 0.5
        sgn = -1;
        a = 1 - a;
      end
      fa = atShare(sgn * v, y, false(size(y)));
      fprintf('| %s (%s) | %.3f | %d |\n', names{n}, char('+' * (sgn > 0) + '-' * (sgn < 0)), a, fa);
    end
    fprintf('features: %s\n', strjoin(names, ', '));
    fprintf('tuning halves: %d cases, %d failures, %d good; %d photographs\n', numel(y), sum(y), sum(1 - y), ...
            numel(list));
  end
  [fAlone, gAlone] = atShare(score, y, false(size(y)));
  [fWith, gWith] = atShare(score, y, now);
  out.alone = [fAlone gAlone];
  out.with = [fWith gWith];
  out.fold = [sum(foldFlag & y == 1) sum(foldFlag & y == 0)];
  out.foldWith = [sum((foldFlag | now) & y == 1) sum((foldFlag | now) & y == 0)];
  if ~options.quiet
    fprintf(['| set | AUC (CV) | failures flagged, combination alone (good) | with today''s verdict | ' ...
             'threshold per fold: alone | with the verdict |\n|---|---|---|---|---|---|\n']);
    for c = {'all', 'skimage', 'wallpapers'}
      sel = true(size(y));
      if ~strcmp(c{1}, 'all')
        sel = strcmp(coll, c{1});
      end
      [fa, ga] = atShare(score, y, false(size(y)), sel);
      [fw, gw] = atShare(score, y, now, sel);
      fprintf('| %s | %.3f | %d of %d (%d of %d) | %d (%d) | %d (%d) | %d (%d) |\n', c{1}, ...
              auc(score(sel & y == 1), score(sel & y == 0)), fa, sum(sel & y == 1), ga, sum(sel & y == 0), ...
              fw, gw, sum(sel & foldFlag & y == 1), sum(sel & foldFlag & y == 0), ...
              sum(sel & (foldFlag | now) & y == 1), sum(sel & (foldFlag | now) & y == 0));
    end
    fprintf('today''s verdict: %d failures, %d good flagged\n', sum(now & y == 1), sum(now & y == 0));
  end
  if strcmp(options.model, 'tree') && (options.fit || options.heldOut)
    tree = fitTree(Xt, y, options.depth, options.minLeaf);
    out.tree = tree;
    printTree(tree, names, '');
    if options.heldOut
      all = treeScore(tree, Xt);
      trainGood = sort(all(y == 0), 'descend');
      t = trainGood(floor(0.1 * numel(trainGood)) + 1);
      h = find(~tuning & (bad | good));
      s = treeScore(tree, X(h, :));
      heldOutTable(s, t, bad(h)', flaggedNow(h)', {r(h).collection}');
    end
  elseif options.fit || options.heldOut
    [w, mu, sd] = fitLogistic(Xt, y, options.ridge);
    out.w = w;
    out.mu = mu;
    out.sd = sd;
    if options.fit
      fprintf('| figure | weight (standardised) | mean | sd |\n|---|---|---|---|\n');
      fprintf('| intercept | %.4f | | |\n', w(1));
      for n = 1:numel(names)
        fprintf('| %s | %.4f | %.4g | %.4g |\n', names{n}, w(n + 1), mu(n), sd(n));
      end
    end
    if options.heldOut
      all = ((X(idx, :) - mu) ./ sd) * w(2:end) + w(1);
      trainGood = sort(all(y == 0), 'descend');
      t = trainGood(floor(0.1 * numel(trainGood)) + 1);
      h = find(~tuning & (bad | good));
      s = ((X(h, :) - mu) ./ sd) * w(2:end) + w(1);
      heldOutTable(s, t, bad(h)', flaggedNow(h)', {r(h).collection}');
    end
  end
end

function heldOutTable(s, t, yh, nh, ch)
  fprintf('held out, threshold from the tuning halves (%.3f):\n', t);
  for c = {'skimage', 'wallpapers'}
    sel = strcmp(ch, c{1});
    fprintf('| %s | AUC %.3f | alone %d of %d (good %d of %d) | with the verdict %d (%d) | verdict %d (%d) |\n', ...
            c{1}, auc(s(sel & yh), s(sel & ~yh)), sum(sel & s > t & yh), sum(sel & yh), ...
            sum(sel & s > t & ~yh), sum(sel & ~yh), sum(sel & (s > t | nh) & yh), ...
            sum(sel & (s > t | nh) & ~yh), sum(sel & nh & yh), sum(sel & nh & ~yh));
  end
end

function printTree(node, names, indent)
  if node.leaf
    fprintf('%sleaf: failure share %.3f\n', indent, node.p);
    return;
  end
  fprintf('%s%s <= %.4g:\n', indent, names{node.f}, node.t);
  printTree(node.lo, names, [indent '  ']);
  fprintf('%s%s > %.4g:\n', indent, names{node.f}, node.t);
  printTree(node.hi, names, [indent '  ']);
end

% The failures flagged at the threshold that flags at most 10 % of the good
% (flagged either by the score or already), within sel.
function [f, g] = atShare(score, y, already, sel)
  if nargin < 4
    sel = true(size(y));
  end
  limit = floor(0.1 * sum(sel & y == 0));
  best = [sum(sel & already & y == 1), sum(sel & already & y == 0)];
  candidates = sort(score(sel), 'descend');
  f = best(1);
  g = best(2);
  for t = candidates'
    flag = (score >= t | already) & sel;
    gg = sum(flag & y == 0);
    if gg > limit
      break;
    end
    f = sum(flag & y == 1);
    g = gg;
  end
end

function [w, mu, sd] = fitLogistic(X, y, ridge)
  mu = mean(X, 1);
  sd = std(X, 0, 1);
  sd(sd == 0) = 1;
  Z = [ones(size(X, 1), 1), (X - mu) ./ sd];
  w = zeros(size(Z, 2), 1);
  R = ridge * eye(size(Z, 2));
  R(1, 1) = 0;
  for it = 1:50
    p = 1 ./ (1 + exp(-Z * w));
    W = p .* (1 - p);
    H = Z' * (Z .* W) + R;
    step = H \ (Z' * (p - y) + R * w);
    w = w - step;
    if max(abs(step)) < 1e-8
      break;
    end
  end
end

function a = auc(positive, negative)
  [p, q] = meshgrid(positive, negative);
  a = mean(p(:) > q(:)) + 0.5 * mean(p(:) == q(:));
end

function [X, names] = figures(r)
  d = [r.diagnostics];
  heldBack = [d.heldBackError] ./ [d.heldBackErrorNoBlur];
  heldBack(~isfinite(heldBack)) = 1;
  hbNoBlur = [d.heldBackErrorNoBlur];
  hbNoBlur(~isfinite(hbNoBlur)) = median(hbNoBlur(isfinite(hbNoBlur)));
  K = [r.K];
  cols = {log([d.spectrumError] ./ [d.spectrumErrorNoBlur]), log([d.spread]), [d.edgeMass], log(heldBack), ...
          log([d.spectrumErrorNoBlur]), log(hbNoBlur), log(K), log([d.spread] ./ K .^ 2)};
  names = {'logSpectrumRatio', 'logSpread', 'edgeMass', 'logHeldBackRatio', 'logSpectrumNoBlur', ...
           'logHeldBackNoBlur', 'logK', 'logSpreadOverK2'};
  if ~isempty(fieldnames(r(1).extra))
    logged = {'noiseSigma', 'edgeSnr', 'contrast', 'thickness', 'peak', 'radius', 'ringing', 'sharpening', ...
              'energyDrop'};
    for n = fieldnames(r(1).extra)'
      v = arrayfun(@(x) double(x.extra.(n{1})), r);
      v(~isfinite(v)) = median(v(isfinite(v)));
      if any(strcmp(n{1}, logged))
        v = log(max(v, 1e-9));
        n{1} = ['log_' n{1}];
      end
      cols{end + 1} = v;
      names{end + 1} = n{1};
    end
  end
  X = cell2mat(cellfun(@(c) c(:), cols, 'UniformOutput', false));
end

% Today's four limits (VerdictLimits), from the diagnostics: the file's own
% verdict may predate a limit's change.
function flagged = todaysVerdict(r)
  d = [r.diagnostics];
  heldBack = [d.heldBackError] ./ [d.heldBackErrorNoBlur];
  flagged = [d.spectrumError] ./ [d.spectrumErrorNoBlur] > 2.5 | [d.spread] < 2.5 | [d.edgeMass] > 0.2 | ...
            heldBack > 1.10;
end

% A classification tree by the Gini impurity: node = struct of feature,
% threshold, children, or a leaf's failure share.
function node = fitTree(X, y, depth, minLeaf)
  node = struct('leaf', true, 'p', (sum(y) + 0.5) / (numel(y) + 1), 'f', 0, 't', 0, 'lo', [], 'hi', []);
  if depth == 0 || numel(y) < 2 * minLeaf || all(y == y(1))
    return;
  end
  best = gini(y) * numel(y);
  choice = [];
  for f = 1:size(X, 2)
    [v, order] = sort(X(:, f));
    ys = y(order);
    c = cumsum(ys);
    n = numel(ys);
    for i = minLeaf:n - minLeaf
      if v(i) == v(i + 1)
        continue;
      end
      pl = c(i) / i;
      pr = (c(n) - c(i)) / (n - i);
      impurity = i * 2 * pl * (1 - pl) + (n - i) * 2 * pr * (1 - pr);
      if impurity < best - 1e-9
        best = impurity;
        choice = [f, (v(i) + v(i + 1)) / 2];
      end
    end
  end
  if isempty(choice)
    return;
  end
  node.leaf = false;
  node.f = choice(1);
  node.t = choice(2);
  lo = X(:, node.f) <= node.t;
  node.lo = fitTree(X(lo, :), y(lo), depth - 1, minLeaf);
  node.hi = fitTree(X(~lo, :), y(~lo), depth - 1, minLeaf);
end

function g = gini(y)
  p = mean(y);
  g = 2 * p * (1 - p);
end

function s = treeScore(node, X)
  s = zeros(size(X, 1), 1);
  for i = 1:size(X, 1)
    n = node;
    while ~n.leaf
      if X(i, n.f) <= n.t
        n = n.lo;
      else
        n = n.hi;
      end
    end
    s(i) = n.p;
  end
end

function out = limitsDetector(r, share)
  d = [r.diagnostics];
  e = [r.extra];
  bad = [r.ratio] > 3;
  good = [r.ratio] <= 2;
  now = todaysVerdict(r);
  q = [d.spread] ./ [r.K] .^ 2;
  pieces = [e.fragOutside];
  tuning = strcmp({r.half}, 'tuning');
  skimage = strcmp({r.collection}, 'skimage');
  photos = strcat({r.collection}, '/', {r.photo});
  list = unique(photos(tuning));
  flag = false(size(q));
  chosen = zeros(numel(list), 2);
  for g = 1:numel(list)
    test = strcmp(photos, list{g});
    train = tuning & ~test;
    best = [-1 Inf 0 Inf];
    for a = 0:0.002:0.05
      for b = [0.15:0.01:1 Inf]
        f = now | q < a | pieces > b;
        ng = sum(f & good & train);
        nf = sum(f & bad & train);
        if ng <= floor(share * sum(good & train)) && (nf > best(1) || (nf == best(1) && ng < best(2)))
          best = [nf ng a b];
        end
      end
    end
    chosen(g, :) = best(3:4);
    flag(test) = now(test) | q(test) < best(3) | pieces(test) > best(4);
  end
  sel = tuning;
  fprintf(['limits chosen per fold (good <= %.0f %%): size %.3f to %.3f, pieces %.2f to %.2f; tuning halves: ' ...
           '%d of %d failures, %d of %d good (skimage %d, %d; wallpapers %d, %d)\n'], 100 * share, ...
          min(chosen(:, 1)), max(chosen(:, 1)), min(chosen(:, 2)), max(chosen(:, 2)), sum(flag & bad & sel), ...
          sum(bad & sel), sum(flag & good & sel), sum(good & sel), sum(flag & bad & sel & skimage), ...
          sum(flag & good & sel & skimage), sum(flag & bad & sel & ~skimage), sum(flag & good & sel & ~skimage));
  rules = {now, now | q < 0.035, now | pieces > 0.5, now | q < 0.035 | pieces > 0.5};
  labels = {'the four', 'and size (under 0.035)', 'and pieces (over 0.5)', 'and both'};
  fprintf(['| rule | skimage tuning | wallpapers tuning | skimage held-out | wallpapers held-out |\n' ...
           '|---|---|---|---|---|\n']);
  for i = 1:numel(rules)
    fprintf('| %s |', labels{i});
    for h = [true false]
      for c = [true false]
        s = (tuning == h) & (skimage == c);
        fprintf(' %d of %d, %d of %d |', sum(rules{i} & bad & s), sum(bad & s), sum(rules{i} & good & s), ...
                sum(good & s));
      end
    end
    fprintf('\n');
  end
  out = struct('chosen', chosen, 'flag', flag);
end
