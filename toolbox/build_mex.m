function commands = build_mex(varargin)
%BUILD_MEX  Build the Kelvane and Torvish modules with the host's own mex (MATLAB or Octave).
%
%   build_mex
%   build_mex('name', value, ...)
%   commands = build_mex('dryRun', true, ...)
%
%   Compiles each module from its sources in the source tree (kelvane/ and
%   torvish/, every .cpp file there) with the running host's own mex
%   command, as C++17, and links Kelvane with FFTW 3 and TBB and Torvish
%   with TBB.  The modules are written beside this file, next to their help
%   texts, so that adding this folder to the path is all a user needs (git
%   ignores them there); 'outputFolder' names another folder.  The module
%   photographCore (photograph/, with the retrieval core of kelvane/ but
%   Kelvane's entry), behind estimateKernel and deblurImage, goes to private/
%   there, linked with FFTW 3 in double and single precision and TBB.
%   The include folders are common/ (what the cores share), host/ (what
%   the entry files share), kelvane/, torvish/ and photograph/; the host's own mex.h is
%   used (the one under tests/standaloneHost belongs to the test double of
%   the C++ tests).
%
%   The compiler flags are those of every build of the modules, from
%   host/compilerFlags.txt, after the host's own: for g++, clang and MinGW
%   the sets gnuModule, gnu and gnuWarnings; for Microsoft's compiler the
%   set msvc.  MATLAB on Linux also links with the set matlabLinuxLink (the
%   module's own copy of the C++ library, since MATLAB loads an older one),
%   MATLAB with MinGW with mingwLink.
%
%   Options
%     'modules'         cell array of module names (default: every
%                       module, Kelvane, Torvish and photographCore).
%     'outputFolder'    where the modules go (default: the folder of this
%                       file).
%     'extraArguments'  cell array passed on to mex, for example
%                       {'-I/opt/fftw/include', '-L/opt/fftw/lib'} when FFTW
%                       or TBB are not installed where the compiler looks.
%     'dryRun'          true: print the mex commands and return them,
%                       compile nothing (default false).
%     'target'          whose commands to make: 'octave', 'matlab-linux',
%                       'matlab-mac', 'matlab-windows-msvc' or
%                       'matlab-windows-mingw' (default: the running host,
%                       and in MATLAB on Windows its selected C++
%                       compiler).  Another host's commands need 'dryRun'.
%
%   commands is a struct array, one element per module, with the fields
%   module, environment (name/value rows: the environment variables set
%   around the call, Octave only), arguments (the arguments of mex) and
%   outputFolder (where the module goes).
%
%   Needs a C++17 compiler set up for mex (MATLAB: mex -setup C++), and the
%   development files of FFTW 3 (double precision) and oneTBB; on Debian or
%   Ubuntu: sudo apt-get install libfftw3-dev libtbb-dev.  In Octave,
%   "make octave" in the repository root builds the same modules with CMake.
%
%   Example:
%     cd toolbox; build_mex; addpath(pwd); help Kelvane
%     build_mex('modules', {'Torvish'}, 'outputFolder', tempdir)
%     build_mex('dryRun', true, 'target', 'matlab-windows-msvc');
%
%   See also Kelvane, Torvish.

  here = fileparts(mfilename('fullpath'));
  options = struct('modules', {{}}, 'outputFolder', here, ...
                   'extraArguments', {{}}, 'dryRun', false, 'target', '');
  options = readOptions(options, varargin);
  running = runningTarget();
  if isempty(options.target)
    options.target = running;
  elseif ~options.dryRun && ~strcmp(options.target, running)
    error('build_mex:target', 'this host builds for "%s"; the commands for "%s" need dryRun', ...
          running, options.target);
  end
  root = findSourceTree(here);
  flags = readFlagSets(fullfile(root, 'host', 'compilerFlags.txt'));

  % Each module: its name (and entry file), its source folder, the libraries
  % it links and the folder under outputFolder that it goes to.
  modules = struct('name', {'Kelvane', 'Torvish', 'photographCore'}, ...
                   'folder', {'kelvane', 'torvish', 'photograph'}, ...
                   'libraries', {{'-lfftw3', '-ltbb'}, {'-ltbb'}, {'-lfftw3', '-lfftw3f', '-ltbb'}}, ...
                   'subfolder', {'', '', 'private'}, ...
                   'alsoFrom', {{}, {}, {'kelvane', 'Kelvane.cpp'}});
  includes = cellfun(@(folder) ['-I' fullfile(root, folder)], ...
                     [{'common', 'host'}, {modules.folder}], 'UniformOutput', false);
  if isempty(options.modules)
    options.modules = {modules.name};
  end

  commands = struct('module', {}, 'environment', {}, 'arguments', {}, 'outputFolder', {});
  for m = 1:numel(options.modules)
    module = modules(strcmp({modules.name}, options.modules{m}));
    if isempty(module)
      error('build_mex:modules', 'unknown module "%s": the modules are %s', options.modules{m}, ...
            strjoin({modules.name}, ', '));
    end
    inputs = [includes, moduleSources(root, module), module.libraries, options.extraArguments];
    commands(end + 1) = mexCommand(options.target, flags, module.name, inputs, ...
                                   fullfile(options.outputFolder, module.subfolder)); %#ok<AGROW>
  end

  if options.dryRun
    for c = commands
      for e = 1:size(c.environment, 1)
        fprintf('%s="%s" ', c.environment{e, :});
      end
      fprintf('mex %s\n', strjoin(c.arguments, ' '));
    end
  else
    for c = commands
      if ~exist(c.outputFolder, 'dir')
        mkdir(c.outputFolder);
      end
      fprintf('build_mex: %s\n', c.module);
      runMex(c);
    end
    fprintf('build_mex: done; the modules are in %s\n', options.outputFolder);
  end
  if nargout == 0
    clear commands;
  end
end

function options = readOptions(options, args)
  if mod(numel(args), 2) ~= 0
    error('build_mex:options', 'options come in name/value pairs');
  end
  targets = {'octave', 'matlab-linux', 'matlab-mac', 'matlab-windows-msvc', 'matlab-windows-mingw'};
  for i = 1:2:numel(args)
    name = args{i};
    value = args{i + 1};
    if ~ischar(name)
      error('build_mex:options', 'option names must be text');
    end
    switch lower(name)
      case 'modules'
        if ischar(value)
          value = {value};
        end
        if ~iscellstr(value)
          error('build_mex:options', 'modules must be a cell array of module names');
        end
        options.modules = value;
      case 'outputfolder'
        if ~ischar(value) || isempty(value)
          error('build_mex:options', 'outputFolder must be a folder name');
        end
        options.outputFolder = value;
      case 'extraarguments'
        if ~iscellstr(value)
          error('build_mex:options', 'extraArguments must be a cell array of text');
        end
        options.extraArguments = value;
      case 'dryrun'
        if ~(islogical(value) || isnumeric(value)) || ~isscalar(value)
          error('build_mex:options', 'dryRun must be true or false');
        end
        options.dryRun = logical(value);
      case 'target'
        if ~ischar(value) || ~any(strcmp(value, targets))
          error('build_mex:options', 'target must be one of: %s', strjoin(targets, ', '));
        end
        options.target = value;
      otherwise
        error('build_mex:options', ...
              'Supported options: [modules,outputFolder,extraArguments,dryRun,target]');
    end
  end
end

function target = runningTarget()
  if exist('OCTAVE_VERSION', 'builtin') ~= 0
    target = 'octave';
  elseif ismac()
    target = 'matlab-mac';
  elseif ispc()
    compiler = mex.getCompilerConfigurations('C++', 'Selected');
    if ~isempty(compiler) && ~isempty(strfind(lower(compiler(1).Manufacturer), 'microsoft'))
      target = 'matlab-windows-msvc';
    else
      target = 'matlab-windows-mingw';
    end
  else
    target = 'matlab-linux';
  end
end

% The source tree is the first folder at or above this file's folder that
% holds kelvane/Kelvane.cpp: toolbox/ and a build tree's octave/ both work.
function root = findSourceTree(here)
  root = here;
  for level = 1:4
    if exist(fullfile(root, 'kelvane', 'Kelvane.cpp'), 'file')
      return;
    end
    root = fileparts(root);
  end
  error('build_mex:sources', ['the module sources (kelvane/, torvish/) were not found above %s; ' ...
        'run build_mex from the toolbox folder of the source tree'], here);
end

% The "<set>: <flags>" lines of the flags file, as a struct of text.
function flags = readFlagSets(file)
  flags = struct();
  lines = regexp(fileread(file), '\r?\n', 'split');
  for i = 1:numel(lines)
    parts = regexp(lines{i}, '^(\w+):\s*(.*)$', 'tokens', 'once');
    if ~isempty(parts)
      flags.(parts{1}) = strtrim(parts{2});
    end
  end
end

% The entry file first, then every other .cpp file of the module's folder,
% so that new core files are picked up without editing this script.
function sources = moduleSources(root, module)
  folder = fullfile(root, module.folder);
  entry = fullfile(folder, [module.name '.cpp']);
  if ~exist(entry, 'file')
    error('build_mex:sources', 'the entry file %s is missing', entry);
  end
  sources = [{entry}, coreSources(folder, [module.name '.cpp'])];
  % Another module's core that this one runs ({folder, its entry}): its
  % sources but its entry.
  if ~isempty(module.alsoFrom)
    sources = [sources, coreSources(fullfile(root, module.alsoFrom{1}), module.alsoFrom{2})];
  end
end

% Every .cpp file of the folder but the entries named.
function sources = coreSources(folder, entries)
  listing = dir(fullfile(folder, '*.cpp'));
  names = sort({listing.name});
  names = names(~ismember(names, cellstr(entries)));
  sources = cellfun(@(f) fullfile(folder, f), names, 'UniformOutput', false);
end

% Octave's mex takes its flags from the environment, MATLAB's as VAR=value
% arguments that extend those of its compiler configuration.
function command = mexCommand(target, flags, name, inputs, outputFolder)
  gnu = strjoin({flags.gnuModule, flags.gnu, flags.gnuWarnings}, ' ');
  environment = cell(0, 2);
  switch target
    case 'octave'
      environment = {'CXXFLAGS', [strtrim(mkoctfile('-p', 'CXXFLAGS')) ' ' gnu]};
      arguments = [{'-o', fullfile(outputFolder, [name '.mex'])}, inputs];
    case 'matlab-linux'
      arguments = {['CXXFLAGS=$CXXFLAGS ' gnu], ['LDFLAGS=$LDFLAGS ' flags.matlabLinuxLink]};
    case 'matlab-mac'
      arguments = {['CXXFLAGS=$CXXFLAGS ' gnu]};
    case 'matlab-windows-mingw'
      arguments = {['CXXFLAGS=$CXXFLAGS ' gnu], ['LDFLAGS=$LDFLAGS ' flags.mingwLink]};
    case 'matlab-windows-msvc'
      arguments = {['COMPFLAGS=$COMPFLAGS ' flags.msvc]};
  end
  if ~strcmp(target, 'octave')
    arguments = [{'-largeArrayDims'}, arguments, {'-outdir', outputFolder, '-output', name}, inputs];
  end
  command = struct('module', name, 'environment', {environment}, 'arguments', {arguments}, ...
                   'outputFolder', outputFolder);
end

function runMex(command)
  if exist('OCTAVE_VERSION', 'builtin') == 0
    mex(command.arguments{:});
    return;
  end
  % mkoctfile leaves its object files in the current folder: use a scratch one.
  scratch = tempname();
  mkdir(scratch);
  names = command.environment(:, 1);
  previous = cellfun(@getenv, names, 'UniformOutput', false);
  previousFolder = pwd();
  cleanup = onCleanup(@() restoreOctave(previousFolder, names, previous, scratch));
  cd(scratch);
  for e = 1:numel(names)
    setenv(names{e}, command.environment{e, 2});
  end
  mex(command.arguments{:});
  clear cleanup;
end

function restoreOctave(folder, names, values, scratch)
  cd(folder);
  for e = 1:numel(names)
    setenv(names{e}, values{e});
  end
  if exist(scratch, 'dir')
    confirm_recursive_rmdir(false, 'local');
    rmdir(scratch, 's');
  end
end

%!error id=build_mex:options build_mex('modules')
%!error id=build_mex:options build_mex('colour', 1)

%!function found = hasSourceTree()
%!  % As build_mex looks for it: at or up to three folders above this file.
%!  found = false;
%!  folder = fileparts(file_in_loadpath('build_mex.m'));
%!  for level = 1:4
%!    found = found || exist(fullfile(folder, 'kelvane', 'Kelvane.cpp'), 'file');
%!    folder = fileparts(folder);
%!  end
%!endfunction

%!testif ; hasSourceTree()
%! % Where the source tree is at hand (toolbox/ or build/octave/, not an
%! % installed package): both
%! % modules compiled with Octave's own mex, and the modules it writes work
%! % on their own in a fresh Octave.
%! output = tempname();
%! evalc('build_mex(''outputFolder'', output)');
%! for name = {'Kelvane', 'Torvish'}
%!   assert(any(exist(fullfile(output, [name{1} '.' mexext()]), 'file') == [2 3]), '%s was not built', name{1});
%! end
%! assert(any(exist(fullfile(output, 'private', ['photographCore.' mexext()]), 'file') == [2 3]));
%! check = ['[a, b] = Kelvane(ones(19), 5, 2, 101); assert(size(a), [7 7 2]); ' ...
%!          'assert(isequaln(Torvish(2, 0, ones(4), true), [NaN NaN NaN NaN 4 4 4 4])); ' ...
%!          'assert(size(Torvish([1; 2], [2; 1], ones(8), ones(8))), [16 2]); ' ...
%!          'assert(strcmp(which(''Kelvane''), fullfile(''' output ''', [''Kelvane.'' mexext()])));'];
%! [status, shown] = system(sprintf('octave-cli --norc --no-history --no-window-system --path "%s" --eval "%s"', ...
%!                                  output, strrep(check, '"', '\"')));
%! confirm_recursive_rmdir(false, 'local');
%! rmdir(output, 's');
%! assert(status == 0, 'the modules built by build_mex failed in a fresh Octave: %s', shown);

%!error <dryRun> build_mex('target', 'matlab-windows-msvc')
%!error <target must be one of> build_mex('dryRun', true, 'target', 'matlab')

%!testif ; hasSourceTree()
%! % Each host's commands carry the flag sets of host/compilerFlags.txt that
%! % its compiler takes and none of another's, every source of the module,
%! % and the output where it was asked for.
%! output = tempname();
%! cases = {
%!   'octave', {'-std=c++17', '-O3', '-ffp-contract=off', '-DTBB_PREVIEW_WAITING_FOR_WORKERS=1', '-Wall -Wextra', ...
%!              '-fvisibility=hidden', ['-o ' fullfile(output, 'Kelvane.mex')]}, {'-static-lib', '/fp', '-largeArrayDims'}
%!   'matlab-linux', {'CXXFLAGS=$CXXFLAGS -std=c++17', '-ffp-contract=off', 'LDFLAGS=$LDFLAGS -static-libstdc++', ...
%!                    ['-outdir ' output ' -output Kelvane']}, {'COMPFLAGS', '/fp', '-static-libgcc'}
%!   'matlab-mac', {'CXXFLAGS=$CXXFLAGS -std=c++17', '-ffp-contract=off'}, {'LDFLAGS', 'COMPFLAGS'}
%!   'matlab-windows-mingw', {'CXXFLAGS=$CXXFLAGS -std=c++17', '-ffp-contract=off', ...
%!                            'LDFLAGS=$LDFLAGS -static-libstdc++ -static-libgcc'}, {'COMPFLAGS', '/fp'}
%!   'matlab-windows-msvc', {'COMPFLAGS=$COMPFLAGS /std:c++17', '/fp:precise', '/DTBB_PREVIEW_WAITING_FOR_WORKERS=1'}, ...
%!                          {'CXXFLAGS', 'LDFLAGS', '-ffp-contract', '-Wall'}};
%! root = fileparts(fileparts(file_in_loadpath('build_mex.m')));
%! if ~exist(fullfile(root, 'kelvane'), 'dir')
%!   root = fileparts(root);       % the build tree's octave/ folder
%! end
%! listing = dir(fullfile(root, 'kelvane', '*.cpp'));
%! for i = 1:rows(cases)
%!   evalc('commands = build_mex(''dryRun'', true, ''target'', cases{i, 1}, ''outputFolder'', output);');
%!   assert(all(ismember({'Kelvane', 'Torvish'}, {commands.module})));
%!   kelvane = commands(strcmp({commands.module}, 'Kelvane'));
%!   line = strjoin([kelvane.environment(:, 2)', kelvane.arguments], ' ');
%!   for flag = cases{i, 2}
%!     assert(~isempty(strfind(line, flag{1})), '%s: no "%s" in: %s', cases{i, 1}, flag{1}, line);
%!   end
%!   for flag = cases{i, 3}
%!     assert(isempty(strfind(line, flag{1})), '%s: "%s" in: %s', cases{i, 1}, flag{1}, line);
%!   end
%!   for source = {listing.name}
%!     assert(any(strcmp(kelvane.arguments, fullfile(root, 'kelvane', source{1}))), ...
%!            '%s: the source %s is missing', cases{i, 1}, source{1});
%!   end
%! end
%! assert(~exist(output, 'dir'), 'a dry run wrote the output folder');

%!testif ; hasSourceTree() && isunix() && ~ismac()
%! % MATLAB's command line for Linux, run through Octave's mex as the stand-in
%! % for MATLAB's (its VAR=value arguments extend the compiler settings as
%! % the environment extends mkoctfile's): Torvish compiles and links with
%! % its own copy of the C++ library, and works in a fresh Octave.
%! output = tempname();
%! mkdir(output);
%! evalc('commands = build_mex(''dryRun'', true, ''target'', ''matlab-linux'', ''modules'', ''Torvish'', ''outputFolder'', output);');
%! arguments = commands.arguments;
%! environment = cell(0, 2);
%! rest = {};
%! i = 1;
%! while i <= numel(arguments)
%!   setting = regexp(arguments{i}, '^(\w+)=\$(\w+) (.*)$', 'tokens', 'once');
%!   if ~isempty(setting)
%!     environment(end + 1, :) = {setting{1}, [strtrim(mkoctfile('-p', setting{2})) ' ' setting{3}]};
%!   elseif any(strcmp(arguments{i}, {'-outdir', '-output'}))
%!     i = i + 1;
%!   elseif ~strcmp(arguments{i}, '-largeArrayDims')
%!     rest{end + 1} = arguments{i};
%!   end
%!   i = i + 1;
%! end
%! assert(environment(:, 1), {'CXXFLAGS'; 'LDFLAGS'});
%! previous = {pwd(), getenv('CXXFLAGS'), getenv('LDFLAGS')};
%! unwind_protect
%!   cd(output);
%!   setenv(environment{1, :});
%!   setenv(environment{2, :});
%!   mex('-o', fullfile(output, 'Torvish.mex'), rest{:});
%! unwind_protect_cleanup
%!   cd(previous{1});
%!   setenv('CXXFLAGS', previous{2});
%!   setenv('LDFLAGS', previous{3});
%! end_unwind_protect
%! [status, needed] = system(['readelf -d ' fullfile(output, 'Torvish.mex')]);
%! if status == 0
%!   assert(isempty(strfind(needed, 'libstdc++')), 'the module needs the shared libstdc++: %s', needed);
%! end
%! check = 'assert(isequaln(Torvish(2, 0, ones(4), true), [NaN NaN NaN NaN 4 4 4 4]))';
%! [status, shown] = system(sprintf('octave-cli --norc --no-history --no-window-system --path "%s" --eval "%s"', ...
%!                                  output, check));
%! confirm_recursive_rmdir(false, 'local');
%! rmdir(output, 's');
%! assert(status == 0, 'the module of the MATLAB command line failed in a fresh Octave: %s', shown);
